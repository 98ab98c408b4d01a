// Point clouds with a known spacing or known normals, built in code for the reconstruction tests.
#pragma once

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <vtkNew.h>

#include <algorithm>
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

/// A closed blob with bumps: in spherical coordinates (polar angle theta from +z, azimuth phi)
///   r(theta, phi) = R (1 + a sin(k theta) sin^(l-1)(theta) sin(l phi)).
/// The factor sin^(l-1)(theta) keeps the surface smooth at the poles (near a pole the bump term
/// is a polynomial in x and y), so that every feature is a smooth bump of known shape.
struct BumpyBlobShape
{
  double radius = 10;     ///< R
  double amplitude = 0.1; ///< a, relative to R, below 1
  int polarWaves = 6;     ///< k
  int azimuthalWaves = 4; ///< l, at least 2

  /// The radius in direction (theta, phi) and the exact outward unit normal there. `areaDensity`
  /// is the surface area per unit solid angle, for sampling evenly by area.
  double radiusAt(double theta, double phi, double normal[3], double& areaDensity) const
  {
    const int k = polarWaves;
    const int l = std::max(azimuthalWaves, 2);
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double sl2 = std::pow(s, l - 2);
    // g(theta) = sin(k theta) sin^(l-1)(theta) and its derivative.
    const double g = std::sin(k * theta) * sl2 * s;
    const double dg = k * std::cos(k * theta) * sl2 * s + (l - 1) * std::sin(k * theta) * sl2 * c;
    const double r = radius * (1 + amplitude * g * std::sin(l * phi));
    const double rTheta = radius * amplitude * dg * std::sin(l * phi);
    // (d r / d phi) / sin(theta), finite at the poles.
    const double rPhiOverSin =
      radius * amplitude * std::sin(k * theta) * sl2 * l * std::cos(l * phi);
    // For a radial surface P = r u the normal is r u - r_theta e_theta - (r_phi / sin) e_phi.
    const double u[3] = { s * std::cos(phi), s * std::sin(phi), c };
    const double eTheta[3] = { c * std::cos(phi), c * std::sin(phi), -s };
    const double ePhi[3] = { -std::sin(phi), std::cos(phi), 0 };
    double length2 = 0;
    for (int i = 0; i < 3; ++i)
    {
      normal[i] = r * u[i] - rTheta * eTheta[i] - rPhiOverSin * ePhi[i];
      length2 += normal[i] * normal[i];
    }
    const double length = std::sqrt(length2);
    for (int i = 0; i < 3; ++i)
    {
      normal[i] /= length;
    }
    areaDensity = r * length;
    return r;
  }

  /// An upper bound of areaDensity, for rejection sampling.
  double largestAreaDensity() const
  {
    // |r_theta| <= R a (k + l - 1) and |r_phi / sin| <= R a l.
    const int l = std::max(azimuthalWaves, 2);
    const double rMax = radius * (1 + amplitude);
    const double slope = radius * amplitude;
    const double theta = slope * (polarWaves + l - 1);
    const double phi = slope * l;
    return rMax * std::sqrt(rMax * rMax + theta * theta + phi * phi);
  }
};

/// `n` points at random, evenly by area, on the bumpy blob, with the exact outward normals as
/// the "TrueNormals" point array. No noise: see withNoise. Amplitude 0 gives a sphere.
inline vtkSmartPointer<vtkPolyData> bumpyBlob(int n, const BumpyBlobShape& shape, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double densityMax = shape.largestAreaDensity();
  CloudBuilder builder;
  while (builder.size() < n)
  {
    // Directions evenly over the sphere, kept with the probability of the blob's area there.
    const double theta = std::acos(2 * unit(generator) - 1);
    const double phi = 2 * M_PI * unit(generator);
    double normal[3];
    double density = 0;
    const double r = shape.radiusAt(theta, phi, normal, density);
    if (unit(generator) * densityMax > density)
    {
      continue;
    }
    const double p[3] = { r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
      r * std::cos(theta) };
    builder.add(p, normal);
  }
  return builder.cloud();
}

/// A fine closed triangulation of the bumpy blob (a latitude-longitude sphere of `resolution`
/// meridians moved out to the blob's radius), to measure distances to the true surface.
inline vtkSmartPointer<vtkPolyData> bumpyBlobSurface(const BumpyBlobShape& shape, int resolution)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(1.0);
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution / 2);
  sphere->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  sphere->Update();
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->DeepCopy(sphere->GetOutput());
  vtkPoints* points = surface->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double u[3];
    points->GetPoint(i, u);
    const double theta = std::acos(std::clamp(u[2], -1.0, 1.0));
    const double phi = std::atan2(u[1], u[0]);
    double normal[3];
    double density = 0;
    const double r = shape.radiusAt(theta, phi, normal, density);
    points->SetPoint(i, r * u[0], r * u[1], r * u[2]);
  }
  surface->GetPointData()->Initialize();
  return surface;
}

/// A fine closed triangulation of the torus of fixtures::torus (a `resolution` by `resolution` / 2
/// grid of the angles around the axis and around the tube), to measure distances to it.
inline vtkSmartPointer<vtkPolyData> torusSurface(
  double majorRadius, double minorRadius, int resolution)
{
  const int around = resolution;
  const int tube = std::max(resolution / 2, 3);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int i = 0; i < around; ++i)
  {
    const double phi = 2 * M_PI * i / around;
    for (int j = 0; j < tube; ++j)
    {
      const double theta = 2 * M_PI * j / tube;
      const double rho = majorRadius + minorRadius * std::cos(theta);
      points->InsertNextPoint(
        rho * std::cos(phi), rho * std::sin(phi), minorRadius * std::sin(theta));
    }
  }
  vtkNew<vtkCellArray> triangles;
  auto id = [tube, around](int i, int j)
  { return static_cast<vtkIdType>((i % around) * tube + (j % tube)); };
  for (int i = 0; i < around; ++i)
  {
    for (int j = 0; j < tube; ++j)
    {
      const vtkIdType a[3] = { id(i, j), id(i + 1, j), id(i + 1, j + 1) };
      const vtkIdType b[3] = { id(i, j), id(i + 1, j + 1), id(i, j + 1) };
      triangles->InsertNextCell(3, a);
      triangles->InsertNextCell(3, b);
    }
  }
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  return surface;
}

/// `n` points at random on the height field z = amplitude sin(2 pi x / wavelength)
/// cos(2 pi y / wavelength) over [0, side] x [0, side]: an open scan of one side of a wavy
/// surface, with the exact upward normals as "TrueNormals". No noise: see withNoise.
inline vtkSmartPointer<vtkPolyData> wavySheet(
  int n, double side, double amplitude, double wavelength, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> coordinate(0.0, side);
  const double w = 2 * M_PI / wavelength;
  CloudBuilder builder;
  for (int i = 0; i < n; ++i)
  {
    const double x = coordinate(generator);
    const double y = coordinate(generator);
    const double p[3] = { x, y, amplitude * std::sin(w * x) * std::cos(w * y) };
    // The normal of z = f(x, y) is (-f_x, -f_y, 1), normalised.
    const double fx = amplitude * w * std::cos(w * x) * std::cos(w * y);
    const double fy = -amplitude * w * std::sin(w * x) * std::sin(w * y);
    const double length = std::sqrt(fx * fx + fy * fy + 1);
    const double normal[3] = { -fx / length, -fy / length, 1 / length };
    builder.add(p, normal);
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
