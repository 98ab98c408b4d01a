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

/// The mean distance to the nearest neighbour expected of `n` points spread at random, evenly,
/// over a surface of the given area: half the square root of the area per point.
inline double meanSpacing(int n, double area)
{
  return 0.5 * std::sqrt(area / n);
}

/// The surface of sphereWithLobes: the sphere of radius 1 around the origin with two thin
/// ear-like lobes, flattened ellipsoids sticking out of its top half to the right (+x) and to
/// the left (-x). A lobe's long axis points outward and 45 degrees up, its thin axis along y;
/// the inner third of its length is inside the sphere, so that it is attached. The surface is
/// the outside of the union: no part of the sphere inside a lobe, nor of a lobe inside the
/// sphere or the other lobe.
struct SphereWithLobesShape
{
  double length = 0.5;     ///< semi-axis of a lobe along its length
  double width = 0.3;      ///< semi-axis of a lobe across, in its flat plane
  double thickness = 0.05; ///< of a lobe, twice its semi-axis along y

  /// The semi-axes of a lobe: along, across and through it.
  std::array<double, 3> semiAxes() const { return { length, width, thickness / 2 }; }

  /// The centre of lobe `k` (0 on the right, 1 on the left) and its unit axes along, across and
  /// through it.
  void lobeFrame(int k, double centre[3], double axes[3][3]) const
  {
    const double side = k == 0 ? 1.0 : -1.0;
    const double h = std::sqrt(0.5);
    // The inner end, at centreDistance - length, is a third of the lobe's length inside.
    const double centreDistance = 1.0 + length / 3.0;
    const double along[3] = { side * h, 0, h };
    const double across[3] = { -side * h, 0, h };
    const double through[3] = { 0, 1, 0 };
    for (int i = 0; i < 3; ++i)
    {
      centre[i] = centreDistance * along[i];
      axes[0][i] = along[i];
      axes[1][i] = across[i];
      axes[2][i] = through[i];
    }
  }

  static bool insideSphere(const double p[3])
  {
    return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] < 1;
  }

  bool insideLobe(int k, const double p[3]) const
  {
    double centre[3];
    double axes[3][3];
    lobeFrame(k, centre, axes);
    const auto s = semiAxes();
    double sum = 0;
    for (int i = 0; i < 3; ++i)
    {
      const double q = (p[0] - centre[0]) * axes[i][0] + (p[1] - centre[1]) * axes[i][1] +
        (p[2] - centre[2]) * axes[i][2];
      sum += q * q / (s[i] * s[i]);
    }
    return sum < 1;
  }

  /// The point of lobe `k` at the ellipsoid's angles u in [0, 2 pi) (around its thin axis) and
  /// v in [0, pi] (from its thin axis), with the exact outward unit normal. Returns the area
  /// element |dP/du x dP/dv|.
  double lobePoint(int k, double u, double v, double p[3], double normal[3]) const
  {
    double centre[3];
    double axes[3][3];
    lobeFrame(k, centre, axes);
    const auto s = semiAxes();
    const double su = std::sin(u);
    const double cu = std::cos(u);
    const double sv = std::sin(v);
    const double cv = std::cos(v);
    const double q[3] = { s[0] * cu * sv, s[1] * su * sv, s[2] * cv };
    double m[3];
    double length2 = 0;
    for (int i = 0; i < 3; ++i)
    {
      m[i] = q[i] / (s[i] * s[i]);
      length2 += m[i] * m[i];
    }
    const double mLength = std::sqrt(length2);
    for (int i = 0; i < 3; ++i)
    {
      p[i] = centre[i] + q[0] * axes[0][i] + q[1] * axes[1][i] + q[2] * axes[2][i];
      normal[i] = (m[0] * axes[0][i] + m[1] * axes[1][i] + m[2] * axes[2][i]) / mLength;
    }
    const double bc = s[1] * s[2] * cu * sv;
    const double ac = s[0] * s[2] * su * sv;
    const double ab = s[0] * s[1] * cv;
    return sv * std::sqrt(bc * bc + ac * ac + ab * ab);
  }

  /// An upper bound of lobePoint's area element: the product of the two largest semi-axes.
  double largestLobeAreaElement() const
  {
    auto s = semiAxes();
    std::sort(s.begin(), s.end());
    return s[1] * s[2];
  }

  /// Whether a point of the sphere (part -1) or of lobe `part` is on the outer surface.
  bool outside(int part, const double p[3]) const
  {
    const bool inSphere = part != -1 && insideSphere(p);
    const bool inRight = part != 0 && insideLobe(0, p);
    const bool inLeft = part != 1 && insideLobe(1, p);
    return !inSphere && !inRight && !inLeft;
  }

  /// The area of the outer surface, by the midpoint rule over each part's angles (well within a
  /// percent of the exact area).
  double area() const
  {
    const int steps = 400;
    const double dv = M_PI / steps;
    const double du = 2 * M_PI / (2 * steps);
    double total = 0;
    double p[3];
    double normal[3];
    for (int i = 0; i < steps; ++i)
    {
      const double theta = (i + 0.5) * dv;
      for (int j = 0; j < 2 * steps; ++j)
      {
        const double phi = (j + 0.5) * du;
        p[0] = std::sin(theta) * std::cos(phi);
        p[1] = std::sin(theta) * std::sin(phi);
        p[2] = std::cos(theta);
        if (outside(-1, p))
        {
          total += std::sin(theta) * du * dv;
        }
        for (int k = 0; k < 2; ++k)
        {
          const double element = lobePoint(k, phi, theta, p, normal);
          if (outside(k, p))
          {
            total += element * du * dv;
          }
        }
      }
    }
    return total;
  }
};

/// The spacing (see meanSpacing) of sphereWithLobes(n, lobeSpacings, ...): its lobes are
/// lobeSpacings times this thick.
inline double sphereWithLobesSpacing(int n, double lobeSpacings)
{
  // The thickness hardly changes the area: start from the sphere and both sides of two flat
  // lobes, then measure the area once with lobes that thick.
  SphereWithLobesShape shape;
  const double guess = meanSpacing(n, 4 * M_PI + 4 * M_PI * shape.length * shape.width);
  shape.thickness = lobeSpacings * guess;
  return meanSpacing(n, shape.area());
}

/// `n` points at random, evenly by area, on the outer surface of a sphere with two thin lobes
/// (see SphereWithLobesShape) that are `lobeSpacings` spacings thick (see
/// sphereWithLobesSpacing), so that they are equally thin at every point count. The exact
/// outward normals are the "TrueNormals" point array; "Part" is 1 on the lobes and 0 on the
/// sphere. No noise: see withNoise.
inline vtkSmartPointer<vtkPolyData> sphereWithLobes(int n, double lobeSpacings, unsigned seed)
{
  SphereWithLobesShape shape;
  shape.thickness = lobeSpacings * sphereWithLobesSpacing(n, lobeSpacings);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A part is picked with the probability of the measure its points are drawn from (the
  // sphere's area, a lobe's angle rectangle times the largest area element), and a lobe's
  // point is kept with the probability of its area element: every point drawn is then evenly
  // spread by area over the three parts, and those inside another part are dropped.
  const double elementMax = shape.largestLobeAreaElement();
  const double lobeMeasure = 2 * M_PI * M_PI * elementMax;
  std::discrete_distribution<int> pickPart({ 4 * M_PI, lobeMeasure, lobeMeasure });
  CloudBuilder builder;
  vtkNew<vtkDoubleArray> parts;
  parts->SetName("Part");
  while (builder.size() < n)
  {
    const int part = pickPart(generator) - 1;
    double p[3];
    double normal[3];
    if (part == -1)
    {
      const double z = 2 * unit(generator) - 1;
      const double phi = 2 * M_PI * unit(generator);
      const double r = std::sqrt(1 - z * z);
      p[0] = normal[0] = r * std::cos(phi);
      p[1] = normal[1] = r * std::sin(phi);
      p[2] = normal[2] = z;
    }
    else
    {
      const double u = 2 * M_PI * unit(generator);
      const double v = M_PI * unit(generator);
      const double element = shape.lobePoint(part, u, v, p, normal);
      if (unit(generator) * elementMax > element)
      {
        continue;
      }
    }
    if (!shape.outside(part, p))
    {
      continue;
    }
    builder.add(p, normal);
    parts->InsertNextValue(part == -1 ? 0 : 1);
  }
  auto cloud = builder.cloud();
  cloud->GetPointData()->AddArray(parts);
  return cloud;
}

/// The spacing (see meanSpacing) of thinPlate(n, thicknessSpacings, ...): the plate is
/// thicknessSpacings times this thick.
inline double thinPlateSpacing(int n, double thicknessSpacings)
{
  // The area, 8 + 8 pi r + 4 pi r^2 for the rim radius r, hardly depends on r: a few rounds
  // settle the spacing.
  double spacing = meanSpacing(n, 8.0);
  for (int round = 0; round < 4; ++round)
  {
    const double r = thicknessSpacings * spacing / 2;
    spacing = meanSpacing(n, 8 + 8 * M_PI * r + 4 * M_PI * r * r);
  }
  return spacing;
}

/// `n` points at random, evenly by area, on a closed thin plate: the surface at distance t / 2
/// from the square [-1, 1] x [-1, 1] in the plane z = 0, with the thickness t
/// `thicknessSpacings` spacings (see thinPlateSpacing). Its faces are at z = +-t / 2, its rim
/// is half cylinders along the square's edges and quarter spheres at its corners. The exact
/// outward normals are the "TrueNormals" point array; "Part" is 0 on the top face and the
/// upper half of the rim (z >= 0), 1 on the bottom face and the lower half. No noise: see
/// withNoise.
inline vtkSmartPointer<vtkPolyData> thinPlate(int n, double thicknessSpacings, unsigned seed)
{
  const double r = thicknessSpacings * thinPlateSpacing(n, thicknessSpacings) / 2;
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Pieces by area: the two faces, the four edges' half cylinders, the four corners' quarter
  // spheres.
  const double edgeArea = 2 * M_PI * r;
  const double cornerArea = M_PI * r * r;
  std::discrete_distribution<int> pickPiece({ 4.0, 4.0, edgeArea, edgeArea, edgeArea, edgeArea,
    cornerArea, cornerArea, cornerArea, cornerArea });
  CloudBuilder builder;
  vtkNew<vtkDoubleArray> parts;
  parts->SetName("Part");
  for (int i = 0; i < n; ++i)
  {
    // Every point is the nearest point q of the square moved by r along the outward normal.
    const int piece = pickPiece(generator);
    double q[3] = { 0, 0, 0 };
    double normal[3] = { 0, 0, 0 };
    if (piece < 2)
    {
      q[0] = 2 * unit(generator) - 1;
      q[1] = 2 * unit(generator) - 1;
      normal[2] = piece == 0 ? 1 : -1;
    }
    else if (piece < 6)
    {
      // Edge at x = +-1 or y = +-1; the angle around it is even by area on a cylinder.
      const int axis = (piece - 2) / 2;
      const double side = (piece - 2) % 2 == 0 ? 1.0 : -1.0;
      const double angle = M_PI * (unit(generator) - 0.5);
      q[axis] = side;
      q[1 - axis] = 2 * unit(generator) - 1;
      normal[axis] = side * std::cos(angle);
      normal[2] = std::sin(angle);
    }
    else
    {
      // Corner (+-1, +-1): directions evenly over the quarter of the sphere outside both edges.
      const double sx = (piece - 6) % 2 == 0 ? 1.0 : -1.0;
      const double sy = (piece - 6) / 2 == 0 ? 1.0 : -1.0;
      const double z = 2 * unit(generator) - 1;
      const double phi = 0.5 * M_PI * unit(generator);
      const double rho = std::sqrt(1 - z * z);
      q[0] = sx;
      q[1] = sy;
      normal[0] = sx * rho * std::cos(phi);
      normal[1] = sy * rho * std::sin(phi);
      normal[2] = z;
    }
    const double p[3] = { q[0] + r * normal[0], q[1] + r * normal[1], r * normal[2] };
    builder.add(p, normal);
    parts->InsertNextValue(normal[2] >= 0 ? 0 : 1);
  }
  auto cloud = builder.cloud();
  cloud->GetPointData()->AddArray(parts);
  return cloud;
}

/// `n` points at random, evenly by area, over what a depth sensor at the origin looking down the
/// -z axis sees of a box standing on a wavy floor: an open single-view scan. The floor is
/// z = -3 + 0.08 sin(3x) cos(2y) over [-1, 1] x [-1, 1]; the box [-0.3, 0.7] x [0.15, 0.75] x
/// [-3.08, -2.68] reaches down to the floor's lowest level. Only the first surface along each
/// ray from the origin is kept: the box top, the box side facing the sensor (y = 0.15) above
/// the floor, and the floor outside the box and its shadow. The exact normals on the sensor's
/// side (up from the floor, out of the box) are the "TrueNormals" point array; "Part" is 1 on
/// the box and 0 on the floor. No noise: see withNoise.
inline vtkSmartPointer<vtkPolyData> singleViewScan(int n, unsigned seed)
{
  const double amplitude = 0.08;
  const auto floorHeight = [amplitude](double x, double y)
  { return -3 + amplitude * std::sin(3 * x) * std::cos(2 * y); };
  const double low[3] = { -0.3, 0.15, -3 - amplitude };
  const double high[3] = { 0.7, 0.75, -3 - amplitude + 0.4 };
  // Whether the segment from the sensor to p enters the box before p.
  const auto behindBox = [&low, &high](const double p[3])
  {
    double enter = 0;
    double leave = 1;
    for (int i = 0; i < 3; ++i)
    {
      if (p[i] == 0)
      {
        if (low[i] > 0 || high[i] < 0)
        {
          return false;
        }
        continue;
      }
      const double a = low[i] / p[i];
      const double b = high[i] / p[i];
      enter = std::max(enter, std::min(a, b));
      leave = std::min(leave, std::max(a, b));
    }
    return enter < leave && enter < 1 - 1e-9;
  };

  // Proposals: the floor's square times the largest floor area element, and each box face
  // that faces the sensor (outward normal s e_i at coordinate c with s (0 - c) > 0).
  const double fxMax = 3 * amplitude;
  const double fyMax = 2 * amplitude;
  const double floorElementMax = std::sqrt(1 + fxMax * fxMax + fyMax * fyMax);
  struct Face
  {
    int axis;
    double side;
  };
  std::vector<Face> faces;
  std::vector<double> weights = { 4 * floorElementMax };
  for (int axis = 0; axis < 3; ++axis)
  {
    for (const double side : { -1.0, 1.0 })
    {
      const double c = side > 0 ? high[axis] : low[axis];
      if (side * c < 0)
      {
        faces.push_back({ axis, side });
        const int i = (axis + 1) % 3;
        const int j = (axis + 2) % 3;
        weights.push_back((high[i] - low[i]) * (high[j] - low[j]));
      }
    }
  }
  std::discrete_distribution<int> pickPiece(weights.begin(), weights.end());

  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CloudBuilder builder;
  vtkNew<vtkDoubleArray> parts;
  parts->SetName("Part");
  while (builder.size() < n)
  {
    const int piece = pickPiece(generator);
    double p[3];
    double normal[3] = { 0, 0, 0 };
    if (piece == 0)
    {
      p[0] = 2 * unit(generator) - 1;
      p[1] = 2 * unit(generator) - 1;
      p[2] = floorHeight(p[0], p[1]);
      const double fx = 3 * amplitude * std::cos(3 * p[0]) * std::cos(2 * p[1]);
      const double fy = -2 * amplitude * std::sin(3 * p[0]) * std::sin(2 * p[1]);
      const double element = std::sqrt(1 + fx * fx + fy * fy);
      // The floor's slopes are far smaller than those of the rays to it, so only the box
      // hides it.
      if (unit(generator) * floorElementMax > element || behindBox(p))
      {
        continue;
      }
      normal[0] = -fx / element;
      normal[1] = -fy / element;
      normal[2] = 1 / element;
    }
    else
    {
      // A face towards the sensor of the convex box is hidden only where it is under the floor.
      const Face& face = faces[piece - 1];
      for (int i = 0; i < 3; ++i)
      {
        p[i] = low[i] + (high[i] - low[i]) * unit(generator);
      }
      p[face.axis] = face.side > 0 ? high[face.axis] : low[face.axis];
      if (p[2] < floorHeight(p[0], p[1]))
      {
        continue;
      }
      normal[face.axis] = face.side;
    }
    builder.add(p, normal);
    parts->InsertNextValue(piece == 0 ? 0 : 1);
  }
  auto cloud = builder.cloud();
  cloud->GetPointData()->AddArray(parts);
  return cloud;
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
