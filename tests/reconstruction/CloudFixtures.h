// Point clouds with a known spacing or known normals, built in code for the reconstruction tests.
#pragma once

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <vtkNew.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace fixtures
{

/// Points with one vertex cell each.
inline vtkSmartPointer<vtkPolyData> cloudOf(const std::vector<std::array<double, 3>>& points)
{
  vtkNew<vtkPoints> pts;
  vtkNew<vtkCellArray> verts;
  for (const auto& p : points)
  {
    const vtkIdType id = pts->InsertNextPoint(p.data());
    verts->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(pts);
  cloud->SetVerts(verts);
  return cloud;
}

/// The points of an n by n grid in the plane z = 0 with pitch `step`, starting at (x0, 0, 0).
inline std::vector<std::array<double, 3>> gridPoints(int n, double step, double x0 = 0)
{
  std::vector<std::array<double, 3>> points;
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      points.push_back({ x0 + i * step, j * step, 0.0 });
    }
  }
  return points;
}

/// `n` points spread evenly over a sphere (Fibonacci spiral) of the given radius around the
/// origin, each moved along its radius by Gaussian noise of standard deviation `noise`. The exact
/// outward normal of each point is stored as the "TrueNormals" point array (not as normals).
inline vtkSmartPointer<vtkPolyData> noisySphere(int n, double radius, double noise, unsigned seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
  vtkNew<vtkPoints> pts;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> trueNormals;
  trueNormals->SetName("TrueNormals");
  trueNormals->SetNumberOfComponents(3);
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = goldenAngle * i;
    const double u[3] = { r * std::cos(phi), r * std::sin(phi), z };
    const double rho = radius + gauss(generator);
    const vtkIdType id = pts->InsertNextPoint(rho * u[0], rho * u[1], rho * u[2]);
    verts->InsertNextCell(1, &id);
    trueNormals->InsertNextTuple(u);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(pts);
  cloud->SetVerts(verts);
  cloud->GetPointData()->AddArray(trueNormals);
  return cloud;
}

/// A copy of `cloud` with every coordinate multiplied by `factor`.
inline vtkSmartPointer<vtkPolyData> scaled(vtkPolyData* cloud, double factor)
{
  vtkNew<vtkPoints> pts;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    pts->InsertNextPoint(p[0] * factor, p[1] * factor, p[2] * factor);
  }
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(cloud);
  copy->SetPoints(pts);
  return copy;
}

} // namespace fixtures
