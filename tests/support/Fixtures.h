// Small surfaces built in code for the tests.
#pragma once

#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>
#include <vtkUnsignedCharArray.h>

#include <string>
#include <vector>

namespace fixtures
{

/// Points on the x axis at x = offset, offset + 1, ..., one vertex cell each.
inline vtkSmartPointer<vtkPolyData> pointCloud(int n, double offset = 0)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->InsertNextPoint(offset + static_cast<double>(i), 0.5 * static_cast<double>(i % 2), 0);
    verts->InsertNextCell(1, &i);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetVerts(verts);
  return polyData;
}

/// A point cloud whose one-component double scalars are `values`.
inline vtkSmartPointer<vtkPolyData> pointCloudWithScalars(const std::vector<double>& values)
{
  auto polyData = pointCloud(static_cast<int>(values.size()));
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("Values");
  for (double value : values)
  {
    scalars->InsertNextValue(value);
  }
  polyData->GetPointData()->SetScalars(scalars);
  return polyData;
}

/// A point cloud with unsigned-char RGB colours as scalars (red, green, blue, ...).
inline vtkSmartPointer<vtkPolyData> pointCloudWithColors(int n)
{
  auto polyData = pointCloud(n);
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetName("RGB");
  colors->SetNumberOfComponents(3);
  for (int i = 0; i < n; ++i)
  {
    const unsigned char rgb[3] = { static_cast<unsigned char>(i % 3 == 0 ? 255 : 0),
      static_cast<unsigned char>(i % 3 == 1 ? 255 : 0),
      static_cast<unsigned char>(i % 3 == 2 ? 255 : 0) };
    colors->InsertNextTypedTuple(rgb);
  }
  polyData->GetPointData()->SetScalars(colors);
  return polyData;
}

/// A closed triangulated box of the given size centred at `center`, with normals and texture
/// coordinates as vtkCubeSource makes them.
inline vtkSmartPointer<vtkPolyData> triangulatedBox(
  double size = 1, const double center[3] = nullptr)
{
  vtkNew<vtkCubeSource> cube;
  cube->SetXLength(size);
  cube->SetYLength(size);
  cube->SetZLength(size);
  if (center)
  {
    cube->SetCenter(center[0], center[1], center[2]);
  }
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cube->GetOutputPort());
  triangles->Update();
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->DeepCopy(triangles->GetOutput());
  return polyData;
}

/// A single triangle (0,0,0), (1,0,0), (0,1,0).
inline vtkSmartPointer<vtkPolyData> triangle()
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType ids[3] = { 0, 1, 2 };
  polys->InsertNextCell(3, ids);
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(polys);
  return polyData;
}

/// A flat square grid in the plane z = `height`, spanning [-half, half] in x and y, cut into
/// `cells` x `cells` squares of two triangles each; optional point normals (0, 0, 1).
inline vtkSmartPointer<vtkPolyData> flatGrid(
  int cells = 4, double half = 2, double height = 0, bool withNormals = true)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (int j = 0; j <= cells; ++j)
  {
    for (int i = 0; i <= cells; ++i)
    {
      points->InsertNextPoint(-half + 2 * half * i / cells, -half + 2 * half * j / cells, height);
      normals->InsertNextTuple3(0, 0, 1);
    }
  }
  vtkNew<vtkCellArray> polys;
  for (int j = 0; j < cells; ++j)
  {
    for (int i = 0; i < cells; ++i)
    {
      const vtkIdType a = j * (cells + 1) + i;
      const vtkIdType lower[3] = { a, a + 1, a + cells + 2 };
      const vtkIdType upper[3] = { a, a + cells + 2, a + cells + 1 };
      polys->InsertNextCell(3, lower);
      polys->InsertNextCell(3, upper);
    }
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(polys);
  if (withNormals)
  {
    polyData->GetPointData()->SetNormals(normals);
  }
  return polyData;
}

/// A closed triangulated sphere with outward point normals.
inline vtkSmartPointer<vtkPolyData> sphere(double radius = 1, int resolution = 32)
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(radius);
  source->SetThetaResolution(resolution);
  source->SetPhiResolution(resolution);
  source->Update();
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->DeepCopy(source->GetOutput());
  return polyData;
}

/// An open triangulated cylinder (no caps) around the y axis, sharing its side points.
inline vtkSmartPointer<vtkPolyData> openCylinder(int resolution = 12)
{
  vtkNew<vtkCylinderSource> cylinder;
  cylinder->SetResolution(resolution);
  cylinder->CappingOff();
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(cylinder->GetOutputPort());
  triangles->Update();
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->DeepCopy(triangles->GetOutput());
  return polyData;
}

} // namespace fixtures
