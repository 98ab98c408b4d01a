// Point clouds with a known spacing or known normals, built in code for the reconstruction tests.
#pragma once

#include <vtkCellArray.h>
#include <vtkDataArray.h>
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

/// Collects points, one vertex cell each, with their exact normals, and makes the cloud: the
/// normals become the "TrueNormals" point array (not the normals).
class CloudBuilder
{
public:
  /// Points in double precision, or in the toolkit's default float when `doublePoints` is false.
  explicit CloudBuilder(bool doublePoints = true)
  {
    if (doublePoints)
    {
      points_->SetDataTypeToDouble();
    }
    trueNormals_->SetName("TrueNormals");
    trueNormals_->SetNumberOfComponents(3);
  }

  void add(const double point[3], const double trueNormal[3])
  {
    const vtkIdType id = points_->InsertNextPoint(point);
    verts_->InsertNextCell(1, &id);
    trueNormals_->InsertNextTuple(trueNormal);
  }

  vtkSmartPointer<vtkPolyData> cloud() const
  {
    auto cloud = vtkSmartPointer<vtkPolyData>::New();
    cloud->SetPoints(points_);
    cloud->SetVerts(verts_);
    cloud->GetPointData()->AddArray(trueNormals_);
    return cloud;
  }

  vtkIdType size() const { return points_->GetNumberOfPoints(); }

private:
  vtkNew<vtkPoints> points_;
  vtkNew<vtkCellArray> verts_;
  vtkNew<vtkDoubleArray> trueNormals_;
};

/// `n` points spread evenly over a sphere (Fibonacci spiral) of the given radius around the
/// origin, each moved along its radius by Gaussian noise of standard deviation `noise`. The exact
/// outward normal of each point is stored as the "TrueNormals" point array (not as normals).
inline vtkSmartPointer<vtkPolyData> noisySphere(int n, double radius, double noise, unsigned seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
  CloudBuilder builder(false);
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = goldenAngle * i;
    const double u[3] = { r * std::cos(phi), r * std::sin(phi), z };
    const double rho = radius + gauss(generator);
    const double p[3] = { rho * u[0], rho * u[1], rho * u[2] };
    builder.add(p, u);
  }
  return builder.cloud();
}

/// `n` points spread at random, evenly by area, over a torus around the z axis (tube centre
/// line of radius `majorRadius`, tube radius `minorRadius`), with the exact outward normals as
/// the "TrueNormals" point array. No noise: see withNoise.
inline vtkSmartPointer<vtkPolyData> torus(
  int n, double majorRadius, double minorRadius, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CloudBuilder builder;
  while (builder.size() < n)
  {
    // The area element grows with the distance from the axis, R + r cos(theta): keep a tube
    // angle with that weight.
    const double theta = 2 * M_PI * unit(generator);
    const double phi = 2 * M_PI * unit(generator);
    const double weight =
      (majorRadius + minorRadius * std::cos(theta)) / (majorRadius + minorRadius);
    if (unit(generator) > weight)
    {
      continue;
    }
    const double u[3] = { std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
      std::sin(theta) };
    const double rho = majorRadius + minorRadius * std::cos(theta);
    const double p[3] = { rho * std::cos(phi), rho * std::sin(phi), minorRadius * std::sin(theta) };
    builder.add(p, u);
  }
  return builder.cloud();
}

/// `n` points at random on the square [0, side] x [0, side] in the plane z = 0, "TrueNormals"
/// (0, 0, 1). No noise: see withNoise.
inline vtkSmartPointer<vtkPolyData> sheet(int n, double side, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> coordinate(0.0, side);
  CloudBuilder builder;
  const double up[3] = { 0, 0, 1 };
  for (int i = 0; i < n; ++i)
  {
    const double x = coordinate(generator);
    const double y = coordinate(generator);
    const double p[3] = { x, y, 0.0 };
    builder.add(p, up);
  }
  return builder.cloud();
}

/// The length of the diagonal of the cloud's bounding box.
inline double boundingBoxDiagonal(vtkPolyData* cloud)
{
  double b[6];
  cloud->GetBounds(b);
  return std::sqrt(
    (b[1] - b[0]) * (b[1] - b[0]) + (b[3] - b[2]) * (b[3] - b[2]) + (b[5] - b[4]) * (b[5] - b[4]));
}

/// A copy of `cloud` (with its point arrays) whose points are moved by Gaussian noise of
/// standard deviation `sigma` along each axis, as a scanner's measurement noise.
inline vtkSmartPointer<vtkPolyData> withNoise(vtkPolyData* cloud, double sigma, unsigned seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<double> gauss(0.0, sigma);
  vtkNew<vtkPoints> pts;
  pts->SetDataTypeToDouble();
  pts->SetNumberOfPoints(cloud->GetNumberOfPoints());
  double p[3];
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    cloud->GetPoint(i, p);
    const double x = p[0] + gauss(generator);
    const double y = p[1] + gauss(generator);
    const double z = p[2] + gauss(generator);
    pts->SetPoint(i, x, y, z);
  }
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(cloud);
  copy->SetPoints(pts);
  return copy;
}

/// The points of `a` followed by those of `b` moved by `offset`, one vertex cell each, with
/// their "TrueNormals" and a "Part" point array: 0 for the points of `a`, 1 for those of `b`.
inline vtkSmartPointer<vtkPolyData> joined(vtkPolyData* a, vtkPolyData* b, const double offset[3])
{
  CloudBuilder builder;
  vtkNew<vtkDoubleArray> parts;
  parts->SetName("Part");
  double p[3];
  for (vtkPolyData* part : { a, b })
  {
    const double* shift = part == b ? offset : nullptr;
    vtkDataArray* normals = part->GetPointData()->GetArray("TrueNormals");
    for (vtkIdType i = 0; i < part->GetNumberOfPoints(); ++i)
    {
      part->GetPoint(i, p);
      if (shift)
      {
        p[0] += shift[0];
        p[1] += shift[1];
        p[2] += shift[2];
      }
      builder.add(p, normals->GetTuple3(i));
      parts->InsertNextValue(part == b ? 1 : 0);
    }
  }
  auto cloud = builder.cloud();
  cloud->GetPointData()->AddArray(parts);
  return cloud;
}

/// A copy of `cloud` followed by round(fraction * points) outliers spread at random over its
/// bounding box. The "Outlier" point array is 1 for the added points and 0 for the others;
/// their "TrueNormals" are (0, 0, 0).
inline vtkSmartPointer<vtkPolyData> withOutliers(vtkPolyData* cloud, double fraction, unsigned seed)
{
  std::mt19937 generator(seed);
  double b[6];
  cloud->GetBounds(b);
  std::uniform_real_distribution<double> x(b[0], b[1]);
  std::uniform_real_distribution<double> y(b[2], b[3]);
  std::uniform_real_distribution<double> z(b[4], b[5]);
  const auto outliers =
    static_cast<vtkIdType>(std::lround(fraction * static_cast<double>(cloud->GetNumberOfPoints())));
  CloudBuilder builder;
  vtkNew<vtkDoubleArray> isOutlier;
  isOutlier->SetName("Outlier");
  vtkDataArray* normals = cloud->GetPointData()->GetArray("TrueNormals");
  double p[3];
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    cloud->GetPoint(i, p);
    builder.add(p, normals->GetTuple3(i));
    isOutlier->InsertNextValue(0);
  }
  const double none[3] = { 0, 0, 0 };
  for (vtkIdType k = 0; k < outliers; ++k)
  {
    const double px = x(generator);
    const double py = y(generator);
    const double pz = z(generator);
    const double outlier[3] = { px, py, pz };
    builder.add(outlier, none);
    isOutlier->InsertNextValue(1);
  }
  auto copy = builder.cloud();
  copy->GetPointData()->AddArray(isOutlier);
  return copy;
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
