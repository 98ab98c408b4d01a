// Kelvora: writes the example files in examples/ (run from the build: bin/make-examples FOLDER).
//   bumpy_sphere.vtk  a triangle surface with one double scalar per point (the radial bump)
//   scan_points.ply   a point cloud of a dome with RGB colours
//   box.stl           a closed box of 12 triangles, binary STL
#include "ConsoleOutput.h"
#include "SurfaceFileIO.h"

#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <random>
#include <string>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// A unit sphere whose radius varies by a few percent; the scalars are the radial offsets.
vtkSmartPointer<vtkPolyData> bumpySphere()
{
  constexpr int kResolution = 36;
  constexpr double kBumpHeight = 0.06;
  constexpr int kBumpFrequency = 5;
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(kResolution);
  sphere->SetPhiResolution(kResolution);
  sphere->SetRadius(1);
  sphere->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(sphere->GetOutput());
  surface->GetPointData()->SetNormals(nullptr);

  vtkNew<vtkDoubleArray> bump;
  bump->SetName("Bump");
  vtkPoints* points = surface->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    const double theta = std::atan2(p[1], p[0]);
    const double offset = kBumpHeight * std::sin(kBumpFrequency * theta) * (1 - p[2] * p[2]);
    for (double& c : p)
    {
      c *= 1 + offset;
    }
    points->SetPoint(i, p);
    bump->InsertNextValue(offset);
  }
  surface->GetPointData()->SetScalars(bump);
  return surface;
}

// Points on a dome of radius 50 (millimetres, like a face scan), coloured by height.
vtkSmartPointer<vtkPolyData> scanPoints()
{
  constexpr int kNumberOfPoints = 2000;
  constexpr double kRadius = 50;
  constexpr double kNoise = 0.2;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, kNoise);

  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetName("RGB");
  colors->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < kNumberOfPoints; ++i)
  {
    const double z = unit(random);
    const double angle = 2 * kPi * unit(random);
    const double r = std::sqrt(1 - z * z);
    const double radius = kRadius + noise(random);
    points->InsertNextPoint(radius * r * std::cos(angle), radius * r * std::sin(angle), radius * z);
    verts->InsertNextCell(1, &i);
    const unsigned char rgb[3] = { static_cast<unsigned char>(200 * z + 55),
      static_cast<unsigned char>(160), static_cast<unsigned char>(255 - 200 * z) };
    colors->InsertNextTypedTuple(rgb);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  cloud->GetPointData()->SetScalars(colors);
  return cloud;
}

vtkSmartPointer<vtkPolyData> box()
{
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(40);
  cube->SetYLength(20);
  cube->SetZLength(10);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cube->GetOutputPort());
  triangles->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(triangles->GetOutput());
  return surface;
}
} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2)
  {
    kelvora::writeError("Usage: make-examples FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  if (!folder.empty() && folder.back() != '/')
  {
    folder += '/';
  }
  const bool ok = WritePolyData(folder + "bumpy_sphere.vtk", bumpySphere(), false, false) &&
    WritePolyData(folder + "scan_points.ply", scanPoints(), false, false) &&
    WriteSTL(box(), folder + "box.stl", true);
  return ok ? 0 : 1;
}
