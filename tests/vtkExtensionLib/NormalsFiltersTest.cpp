// Normals of point clouds: the PCA estimate with its rejection rules, orientation by clique
// voting, and the quality of both together on clouds whose true normals are known.
#include "ConsoleOutput.h"
#include "FitPlaneByPCA.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataPCANormals.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
/// Noise of the quality clouds: this share of the bounding-box diagonal (Gaussian sigma).
constexpr double kNoiseFraction = 0.0025;
/// A normal counts as right when it is within this angle of the expected direction.
constexpr double kRightAngleDegrees = 30.0;
// Absolute tolerance for results whose exact value follows from hand-made coordinates of order
// one, so only rounding may separate them.
constexpr double kTolerance = 1e-9;

using Vector = std::array<double, 3>;
/// The true outward unit normal at a position near the shape.
using NormalField = std::function<Vector(const double p[3])>;

// Makes a double-precision cloud with points only, no vertex cells and no normals. Point ids equal
// the indices in `positions`; an empty list gives a cloud with an empty point set.
vtkSmartPointer<vtkPolyData> cloudOf(const std::vector<Vector>& positions)
{
  vtkNew<vtkPoints> points;
  // Doubles are needed because measure() finds each output point by exact comparison with the
  // input position; rounding to float would make those lookups fail.
  points->SetDataTypeToDouble();
  for (const Vector& p : positions)
  {
    points->InsertNextPoint(p.data());
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

// `normals` must hold one entry per position, in the same order. The vectors are stored as given,
// without normalising, so that a test can pass a vector such as (-3, 0, 0) on purpose.
vtkSmartPointer<vtkPolyData> cloudWithNormals(
  const std::vector<Vector>& positions, const std::vector<Vector>& normals)
{
  auto cloud = cloudOf(positions);
  vtkNew<vtkDoubleArray> array;
  array->SetName("Normals");
  array->SetNumberOfComponents(3);
  for (const Vector& n : normals)
  {
    array->InsertNextTuple(n.data());
  }
  cloud->GetPointData()->SetNormals(array);
  return cloud;
}

// Works on its own copy. A zero vector comes back unchanged, because vtkMath::Normalize divides
// only when the length is not zero.
Vector normalized(Vector v)
{
  vtkMath::Normalize(v.data());
  return v;
}

/// A cloud made in code, with the input ids of its outliers and its true normals.
struct TestCloud
{
  std::vector<Vector> positions;
  // Runs parallel to `positions`; add() appends to both, which keeps the indices in step for
  // measure().
  std::vector<bool> outlier;
  // Must be set before measure() runs, since calling an empty std::function throws. It is
  // evaluated at the noisy position, not at the ideal surface point the noise started from.
  NormalField outward;

  void add(const Vector& p, bool isOutlier = false)
  {
    this->positions.push_back(p);
    this->outlier.push_back(isOutlier);
  }
};

/// Adds isotropic Gaussian noise of kNoiseFraction times the diagonal `diagonal`.
Vector noisy(Vector p, double diagonal, std::mt19937& random)
{
  // The distribution is built anew on each call, so no spare Gaussian value carries over from one
  // point to the next; the sequence depends only on the state of `random`.
  std::normal_distribution<double> noise(0, kNoiseFraction * diagonal);
  for (double& x : p)
  {
    x += noise(random);
  }
  return p;
}

void addSphere(TestCloud& cloud, int n, const Vector& centre, double radius, std::mt19937& random)
{
  std::normal_distribution<double> gauss(0, 1);
  // A sphere of radius r fits a cube of side 2r, whose diagonal is 2 * sqrt(3) * r. For radius 1
  // that is about 3.46, which makes the noise sigma about 0.0087.
  const double diagonal = 2 * std::sqrt(3.0) * radius;
  for (int i = 0; i < n; ++i)
  {
    // Three independent Gaussians have no preferred direction, so the normalised triple is uniform
    // over the sphere; normalising points drawn from a cube would crowd them towards its corners.
    const Vector u = normalized({ gauss(random), gauss(random), gauss(random) });
    cloud.add(
      noisy({ centre[0] + radius * u[0], centre[1] + radius * u[1], centre[2] + radius * u[2] },
        diagonal, random));
  }
}

NormalField sphereNormals(const Vector& centre)
{
  // The centre is captured by value because the returned function outlives the argument, which
  // callers pass as a temporary.
  return [centre](const double p[3]) {
    return normalized({ p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] });
  };
}

// The same `n` and `seed` give the same cloud on every call, so the share thresholds in the
// quality tests are judged on fixed data.
TestCloud noisySphere(int n, unsigned seed = 11)
{
  std::mt19937 random(seed);
  TestCloud cloud;
  addSphere(cloud, n, { 0, 0, 0 }, 1.0, random);
  cloud.outward = sphereNormals({ 0, 0, 0 });
  return cloud;
}

/// A torus around the z axis, sampled uniformly by area.
TestCloud noisyTorus(int n, double majorRadius = 1.0, double minorRadius = 0.35)
{
  std::mt19937 random(12);
  std::uniform_real_distribution<double> angle(0, 2 * kPi);
  std::uniform_real_distribution<double> unit(0, 1);
  // The box around the torus measures 2(R + r) twice and 2r once. With the defaults that is 2.7,
  // 2.7 and 0.7, a diagonal of about 3.88.
  const double diagonal =
    std::sqrt(2 * std::pow(2 * (majorRadius + minorRadius), 2) + std::pow(2 * minorRadius, 2));
  TestCloud cloud;
  // Rejected draws add nothing, so the loop counts accepted points rather than attempts. With the
  // default radii, theta = 0 on the outer rim is accepted with weight 1.35 / 1.35, and theta = pi
  // on the inner rim with 0.65 / 1.35, about 48 % of the time.
  while (static_cast<int>(cloud.positions.size()) < n)
  {
    const double theta = angle(random);
    const double phi = angle(random);
    // Area element (R + r cos theta): accept theta with that weight.
    if (unit(random) * (majorRadius + minorRadius) > majorRadius + minorRadius * std::cos(theta))
    {
      continue;
    }
    const double ring = majorRadius + minorRadius * std::cos(theta);
    cloud.add(noisy({ ring * std::cos(phi), ring * std::sin(phi), minorRadius * std::sin(theta) },
      diagonal, random));
  }
  cloud.outward = [majorRadius](const double p[3])
  {
    // The normal points away from the nearest point of the circle in the middle of the tube, found
    // from the angle around z. For (0.65, 0, 0) phi is 0, so subtracting (1, 0, 0) leaves (-0.35,
    // 0, 0): on the inner rim, outward means towards the axis.
    const double phi = std::atan2(p[1], p[0]);
    return normalized(
      { p[0] - majorRadius * std::cos(phi), p[1] - majorRadius * std::sin(phi), p[2] });
  };
  return cloud;
}

/// An open, gently curved sheet: a third of a cylinder of radius 1 around the z axis, 1.5 high.
/// Its concave side faces the axis.
TestCloud noisySheet(int n)
{
  std::mt19937 random(13);
  std::uniform_real_distribution<double> phi(0, 2 * kPi / 3);
  std::uniform_real_distribution<double> height(0, 1.5);
  // An arc of 120 degrees on a unit circle has a chord of 2 * sin(60 deg) = sqrt(3) and a depth of
  // 1 - cos(60 deg) = 0.5. Together with the height of 1.5 the diagonal is about 2.35.
  const double chord = std::sqrt(3.0);
  const double diagonal = std::sqrt(chord * chord + 0.5 * 0.5 + 1.5 * 1.5);
  TestCloud cloud;
  for (int i = 0; i < n; ++i)
  {
    const double a = phi(random);
    cloud.add(noisy({ std::cos(a), std::sin(a), height(random) }, diagonal, random));
  }
  // Outward means away from the z axis, the convex side. Height plays no part, as the normals of a
  // cylinder are horizontal.
  cloud.outward = [](const double p[3]) { return normalized({ p[0], p[1], 0 }); };
  return cloud;
}

/// Normals from the PCA filter followed by the voting filter.
struct NormalsRun
{
  // Lengths are in the units of the cloud. On a unit sphere of 20000 points each point covers
  // about 0.00063 of area, so a disc of radius 0.1 holds about 50 neighbours and one of radius
  // 0.05 about 12.
  double pcaRadius = 0.1;
  // About three and a half times the noise sigma of 0.0087 on the unit sphere, so few true surface
  // points fall to this limit.
  double maxPlaneDistance = 0.03;
  // A percentage, not a fraction; stricter than the 20 % that the rejection test sees when nothing
  // is set.
  double maxThirdEigenvaluePercent = 10.0;
  double cliqueRadius = 0.05;
  // Consistent patches must be large to survive; small groups of stray points that happen to agree
  // with each other are dropped here.
  int minCliqueSize = 200;
  bool keepLargestCliqueOnly = false;

  vtkSmartPointer<vtkPolyData> operator()(vtkPolyData* cloud) const
  {
    vtkKelvoraOutputWindow::Install();
    // The capture ends when this call returns, so what report() prints afterwards is outside it.
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkPolyDataPCANormals> pca;
    pca->SetInputData(cloud);
    pca->SetSearchRadius(this->pcaRadius);
    pca->SetMaxThirdEigenvaluePercent(this->maxThirdEigenvaluePercent);
    pca->SetMaxPlaneDistance(this->maxPlaneDistance);
    vtkNew<vtkPolyDataOrientNormalsByVoting> orient;
    orient->SetInputConnection(pca->GetOutputPort());
    orient->SetSearchRadius(this->cliqueRadius);
    orient->SetMinCliqueSize(this->minCliqueSize);
    orient->SetKeepLargestCliqueOnly(this->keepLargestCliqueOnly);
    // Updating the last filter is enough: the pipeline connection makes it run the PCA filter
    // first.
    orient->Update();
    // The conversion to the smart-pointer return type takes a reference before the local filters
    // are destroyed, which keeps the output alive for the caller.
    return orient->GetOutput();
  }
};

/// What share of a result's normals point the expected way.
struct Quality
{
  vtkIdType surfacePoints = 0; ///< output points that are not outliers
  vtkIdType right = 0;         ///< of those, within 30 degrees of the expected normal
  vtkIdType outliersIn = 0;    ///< outliers in the input
  vtkIdType outliersKept = 0;  ///< outliers in the output
  // An empty output gives 0 rather than a division by zero, so a run that rejects all points fails
  // the share thresholds.
  double rightShare() const { return surfacePoints ? double(right) / double(surfacePoints) : 0; }
  double outliersRemovedShare() const
  {
    // A cloud without outliers counts as fully cleaned, since there was nothing to remove.
    return outliersIn ? 1.0 - double(outliersKept) / double(outliersIn) : 1.0;
  }
};

/// Compares the output normals with the true ones; `sign` -1 expects inward normals.
Quality measure(const TestCloud& cloud, vtkPolyData* output, double sign)
{
  // The filters drop points, so output ids do not match input ids and the position itself serves
  // as the key. This relies on the filters passing coordinates through bit for bit.
  std::map<Vector, std::size_t> inputIndex;
  for (std::size_t i = 0; i < cloud.positions.size(); ++i)
  {
    // If two input points coincide, the later index wins, and with it the later outlier flag.
    inputIndex[cloud.positions[i]] = i;
  }
  Quality quality;
  for (bool isOutlier : cloud.outlier)
  {
    quality.outliersIn += isOutlier ? 1 : 0;
  }
  vtkDataArray* normals = output->GetPointData()->GetNormals();
  const double cosine = std::cos(vtkMath::RadiansFromDegrees(kRightAngleDegrees));
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    Vector p;
    output->GetPoint(i, p.data());
    const auto found = inputIndex.find(p);
    if (found == inputIndex.end())
    {
      // The point is counted in no category, but the failure is recorded and the loop goes on to
      // the remaining points.
      ADD_FAILURE() << "output point " << i << " is not an input point";
      continue;
    }
    // Outliers that survive are counted apart and have no true normal, so they do not lower the
    // share of right normals.
    if (cloud.outlier[found->second])
    {
      ++quality.outliersKept;
      continue;
    }
    ++quality.surfacePoints;
    Vector n;
    normals->GetTuple(i, n.data());
    const Vector truth = cloud.outward(p.data());
    // The sign matters here: a normal on exactly the right line but flipped counts as wrong. With
    // `sign` -1 a normal whose dot product with the outward truth is -0.95 scores 0.95, above
    // cos(30 deg) = 0.866, and is right.
    if (sign * vtkMath::Dot(normalized(n).data(), truth.data()) >= cosine)
    {
      ++quality.right;
    }
  }
  return quality;
}

// Only prints the figures for the log; the thresholds are asserted by the tests themselves.
void report(const std::string& name, const TestCloud& cloud, const Quality& quality)
{
  std::cout << "[quality] " << name << ": " << cloud.positions.size() << " points in, "
            << quality.surfacePoints << " surface points out, right sign within "
            << kRightAngleDegrees << " deg: " << 100 * quality.rightShare() << " %";
  if (quality.outliersIn > 0)
  {
    std::cout << ", outliers removed: " << 100 * quality.outliersRemovedShare() << " %";
  }
  std::cout << "\n";
}

struct FilterRun
{
  // Holds its own reference, so the output can be used after the filter that made it is gone, as
  // the threading test does.
  vtkSmartPointer<vtkPolyData> output;
  // What the executive's Update returned: 1 for success, 0 for a failed request. An empty output
  // can still come with 1.
  int status = 0;
  std::string text;
  std::string errors;
};

// Runs one filter on its own and keeps both its output and its messages, since many rules are
// visible only in the text. `Filter` needs SetInputData, GetExecutive and GetOutput.
template <typename Filter>
FilterRun run(Filter* filter, vtkPolyData* input)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  filter->SetInputData(input);
  FilterRun result;
  // Goes through the executive because the algorithm's own Update() returns nothing, and the tests
  // need to tell failure from an empty result.
  result.status = filter->GetExecutive()->Update();
  result.output = filter->GetOutput();
  // Both texts must be read while `console` is still in scope.
  result.text = console.standardText();
  result.errors = console.errorText();
  return result;
}

/// A regular grid of n x n points with pitch 1 on the plane through `origin` spanned by u, v.
std::vector<Vector> planeGrid(int n, const Vector& origin, const Vector& u, const Vector& v)
{
  // Point (i, j) gets the index i * n + j. The pitch is 1 only if `u` and `v` are unit vectors,
  // and the grid is square only if they are perpendicular.
  std::vector<Vector> points;
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      points.push_back({ origin[0] + i * u[0] + j * v[0], origin[1] + i * u[1] + j * v[1],
        origin[2] + i * u[2] + j * v[2] });
    }
  }
  return points;
}
/// `n` points spread evenly over the unit sphere (a Fibonacci spiral).
std::vector<Vector> unitSpherePoints(int n)
{
  std::vector<Vector> points;
  for (int i = 0; i < n; ++i)
  {
    // Slices of equal height on a sphere have equal area, and taking the middle of each keeps z
    // off the poles: for n = 400 it runs from 0.9975 to -0.9975, so `r` stays above zero.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    // Each step turns by the golden angle, about 137.5 degrees, which keeps successive points from
    // lining up in columns.
    const double phi = M_PI * (3.0 - std::sqrt(5.0)) * i;
    points.push_back({ r * std::cos(phi), r * std::sin(phi), z });
  }
  return points;
}

} // namespace

//==============================================================================
// FitPlaneByPCA

TEST(FitPlaneByPCA, LeavesOutTheQueryPointButKeepsItsDuplicates)
{
  // Four points on the plane z = 0 and the query point high above it.
  std::vector<Vector> positions = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 },
    { 0.5, 0.5, 4 } };
  auto cloud = cloudOf(positions);
  vtkNew<vtkIdList> ids;
  for (vtkIdType i = 0; i < 5; ++i)
  {
    ids->InsertNextId(i);
  }
  double centroid[3], eigenvalues[3], eigenvectors[3][3];
  // The argument 4 is the id to leave out. Had the point at height 4 taken part, the centroid
  // would lie at z = 0.8 and the plane would no longer be flat.
  ASSERT_TRUE(FitPlaneByPCA(cloud->GetPoints(), ids, 4, centroid, eigenvalues, eigenvectors));
  EXPECT_NEAR(centroid[2], 0, kTolerance);
  EXPECT_NEAR(eigenvalues[2], 0, kTolerance);
  // An eigenvector is defined only up to its sign, so the absolute value is compared. The third
  // row belongs to the smallest eigenvalue and is the plane normal.
  EXPECT_NEAR(std::fabs(eigenvectors[2][2]), 1, kTolerance);
  EXPECT_GE(eigenvalues[0], eigenvalues[1]);
  EXPECT_GE(eigenvalues[1], eigenvalues[2]);

  // A duplicate of the query point (another id) takes part and lifts the centroid.
  positions.push_back(positions[4]);
  // The cloud holds copies of the positions, so it has to be rebuilt after the list grows.
  cloud = cloudOf(positions);
  ids->InsertNextId(5);
  ASSERT_TRUE(FitPlaneByPCA(cloud->GetPoints(), ids, 4, centroid, eigenvalues, eigenvectors));
  EXPECT_NEAR(centroid[2], 4.0 / 5.0, kTolerance);
  // About the mean of 0.8 the squared heights add up to 4 * 0.64 + 10.24 = 12.8. Divided by 5 or
  // by 4 that is well above 1, while the same sum along x or y is only 1, so the largest spread is
  // now vertical.
  EXPECT_GT(eigenvalues[0], 1.0);

  kelvora::ScopedOutputCapture console;
  vtkNew<vtkIdList> empty;
  EXPECT_FALSE(FitPlaneByPCA(cloud->GetPoints(), empty, 0, centroid, eigenvalues, eigenvectors));
  EXPECT_NE(console.errorText().find("Can't execute with NULL or empty input"), std::string::npos);
}

//==============================================================================
// vtkPolyDataPCANormals

TEST(PcaNormals, PlanarPatchYieldsPlaneNormalAndZeroScalars)
{
  // `u` and `v` are perpendicular, as (1, 1, 0) and (-1, 1, 1) have a dot product of 0. Their
  // cross product therefore has unit length, and the grid is square with pitch 1 although it is
  // tilted.
  const Vector u = normalized({ 1, 1, 0 });
  const Vector v = normalized({ -1, 1, 1 });
  Vector planeNormal;
  vtkMath::Cross(u.data(), v.data(), planeNormal.data());
  auto cloud = cloudOf(planeGrid(10, { 3, -2, 7 }, u, v));

  // Both choices of scalar must be 0 on an exact plane, so the same checks hold for either
  // setting.
  for (int planeDistanceAsScalars : { 1, 0 })
  {
    vtkNew<vtkPolyDataPCANormals> filter;
    // Lies between the cell diagonal of 1.41 and the next grid distance of 2, so an interior point
    // sees exactly the eight points around it.
    filter->SetSearchRadius(1.5);
    filter->SetPlaneDistanceAsScalars(planeDistanceAsScalars);
    const FilterRun result = run(filter.Get(), cloud);
    ASSERT_EQ(result.status, 1);
    vtkPolyData* output = result.output;
    ASSERT_EQ(output->GetNumberOfPoints(), 100);
    EXPECT_EQ(output->GetNumberOfVerts(), 100);
    auto* normals = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetNormals());
    auto* scalars = vtkDoubleArray::SafeDownCast(output->GetPointData()->GetScalars());
    // SafeDownCast gives null for another array type as well as for a missing array, so this also
    // asserts that both are double arrays.
    ASSERT_TRUE(normals && scalars);
    EXPECT_STREQ(normals->GetName(), "Normals");
    EXPECT_EQ(scalars->GetName(), nullptr);
    for (vtkIdType i = 0; i < 100; ++i)
    {
      double n[3];
      normals->GetTuple(i, n);
      // PCA leaves the sign of the normal open, so either direction along the plane normal is
      // accepted.
      EXPECT_NEAR(std::fabs(vtkMath::Dot(n, planeNormal.data())), 1, 1e-9) << "point " << i;
      EXPECT_NEAR(scalars->GetValue(i), 0, 1e-9) << "point " << i;
    }
    // Corner points see 3 neighbours, edge points 5 and interior points 8 within 1.5.
    EXPECT_NE(result.text.find("Compute local PCA by searching in a radius of 1.5  per normal\n"),
      std::string::npos)
      << result.text;
    EXPECT_NE(result.text.find("Created 100 points with normals\n"), std::string::npos);
    // The average comes from 4 corners with 3 neighbours, 32 edge points with 5 and 64 interior
    // points with 8: 684 / 100 = 6.84, printed without its fraction as 6.
    EXPECT_NE(result.text.find("For the normals computed: min number of point used: 3 max number "
                               "8 average number 6\n"),
      std::string::npos)
      << result.text;
    // Only the fixed start of the line is compared, because the time that follows varies from run
    // to run.
    EXPECT_NE(result.text.find("Creating PCA normals elapsedTime "), std::string::npos);
  }
}

TEST(PcaNormals, RejectionRulesAreCountedByReason)
{
  std::mt19937 random(3);
  std::uniform_real_distribution<double> cube(0, 1);
  std::vector<Vector> blob;
  for (int i = 0; i < 200; ++i)
  {
    blob.push_back({ cube(random), cube(random), cube(random) });
  }
  const std::vector<Vector> plane = planeGrid(6, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
  const std::vector<Vector> coincident(6, Vector{ 2, 2, 2 });
  // A line: collinear neighbours still have l3 = 0 and pass the eigenvalue test.
  std::vector<Vector> line;
  for (int i = 0; i < 8; ++i)
  {
    // The ends are 7 * sqrt(5), about 15.7, apart, so the radius of 20 used for this case lets
    // each point see all the others.
    line.push_back({ double(i), 2.0 * i, 0 });
  }
  struct Case
  {
    const char* name;
    std::vector<Vector> points;
    std::function<void(vtkPolyDataPCANormals*)> configure;
    std::string expectedLine;
    vtkIdType kept;
  };
  const std::vector<Case> cases = {
    // k nearest below 4 cannot fit a plane.
    { "three nearest", plane,
      [](vtkPolyDataPCANormals* f)
      {
        f->UseNearestNeighboursOn();
        f->SetNumberOfNeighbours(3);
      },
      "Points with not enough neighbours to use for normal calculation 36\n", 0 },
    { "five nearest", plane, [](vtkPolyDataPCANormals* f) { f->UseNearestNeighboursOn(); },
      "Created 36 points with normals\n", 36 },
    // The plane test is strict: a distance of 0 is not below 0.
    { "zero plane distance", plane,
      [](vtkPolyDataPCANormals* f)
      {
        f->SetSearchRadius(1.5);
        f->SetMaxPlaneDistance(0);
      },
      "Points where the distance to the fitted plane was more than 0 mm 36\n", 0 },
    { "isotropic blob", blob, [](vtkPolyDataPCANormals* f) { f->SetSearchRadius(2); },
      "Points with bad evals 0\n", 0 },
    { "coincident points", coincident, [](vtkPolyDataPCANormals*) {}, "Points with bad evals 6\n",
      0 },
    { "collinear points", line, [](vtkPolyDataPCANormals* f) { f->SetSearchRadius(20); },
      "Created 8 points with normals\n", 8 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkPolyDataPCANormals> filter;
    c.configure(filter);
    const FilterRun result = run(filter.Get(), cloudOf(c.points));
    // Rejecting all points is a valid result, so the status stays 1 even for the cases that keep
    // none.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output->GetNumberOfPoints(), c.kept);
    EXPECT_NE(result.text.find(c.expectedLine), std::string::npos) << result.text;
  }
  // Every point of the blob falls to the eigenvalue test at 20 %.
  vtkNew<vtkPolyDataPCANormals> filter;
  // The cube's diagonal is about 1.73, so a radius of 2 puts the whole blob in each neighbourhood.
  // Its spread is similar in all three directions, which gives the smallest eigenvalue roughly a
  // third of the variation, above the limit of 20 %.
  filter->SetSearchRadius(2);
  const FilterRun result = run(filter.Get(), cloudOf(blob));
  EXPECT_NE(result.text.find("Points where the 3rd Eigenvector explained more than 20 % of the "
                             "variation 200\n"),
    std::string::npos)
    << result.text;
}

TEST(PcaNormals, DegenerateInputGetsAClearMessage)
{
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> input;
    double radius;
    // A bad radius or coordinate fails the request with 0. An empty cloud, or one where no point
    // passes, succeeds with 1 and an empty output; both kinds still write a message.
    int status;
    std::string error;
  };
  // The last two cases come from the geometry: on a grid of pitch 1 a radius of 0.5 reaches no
  // neighbour, while a radius of 10 takes in the whole unit sphere, whose diameter is 2.
  const std::vector<Case> cases = {
    { "empty cloud", cloudOf({}), 1.0, 1, "no points" },
    { "zero radius", cloudOf(planeGrid(4, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 })), 0.0, 0,
      "positive search radius" },
    { "not a number", cloudOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, std::nan(""), 0 }, { 1, 1, 0 } }),
      1.0, 0, "Point 2" },
    { "too few points", cloudOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }), 5.0, 1,
      "No point of 3 passed" },
    // The advice says which way the radius is wrong: no neighbours at all, or the whole sphere.
    { "radius too small", cloudOf(planeGrid(4, { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 })), 0.5, 1,
      "it is too small, increase it" },
    { "radius too large", cloudOf(unitSpherePoints(400)), 10.0, 1,
      "too large for the surface's curvature, reduce it" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkPolyDataPCANormals> filter;
    filter->SetSearchRadius(c.radius);
    const FilterRun result = run(filter.Get(), c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output->GetNumberOfPoints(), 0);
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
  }
}

TEST(PcaNormals, SameOutputSequentialAndThreaded)
{
  const TestCloud sphere = noisySphere(20000);
  auto cloud = cloudOf(sphere.positions);
  // A new filter is made for each run, because a filter that is already up to date would hand back
  // its old output without computing again.
  const auto compute = [&cloud]()
  {
    vtkNew<vtkPolyDataPCANormals> filter;
    filter->SetSearchRadius(0.1);
    filter->SetMaxPlaneDistance(0.02);
    return run(filter.Get(), cloud).output;
  };
  vtkSmartPointer<vtkPolyData> sequential, threaded;
  vtkSMPTools::LocalScope(
    vtkSMPTools::Config{ 1, "Sequential", false }, [&]() { sequential = compute(); });
  // SetBackend returns false when VTK was built without that backend, and the threaded half of the
  // comparison would then not test what it says.
  ASSERT_TRUE(vtkSMPTools::SetBackend("STDThread"));
  vtkSMPTools::LocalScope(
    vtkSMPTools::Config{ 4, "STDThread", false }, [&]() { threaded = compute(); });
  // The backend is a setting of the whole process, so this call also decides what later tests run
  // on.
  vtkSMPTools::SetBackend("TBB");
  // Two empty outputs would compare equal, so a large result is required before the comparison
  // means anything.
  ASSERT_GT(sequential->GetNumberOfPoints(), 15000);
  ASSERT_EQ(sequential->GetNumberOfPoints(), threaded->GetNumberOfPoints());
  const auto arrays = [](vtkPolyData* d) -> std::vector<vtkDataArray*>
  {
    return { d->GetPoints()->GetData(), d->GetPointData()->GetNormals(),
      d->GetPointData()->GetScalars() };
  };
  const std::vector<vtkDataArray*> first = arrays(sequential);
  const std::vector<vtkDataArray*> second = arrays(threaded);
  for (std::size_t k = 0; k < first.size(); ++k)
  {
    ASSERT_EQ(first[k]->GetNumberOfValues(), second[k]->GetNumberOfValues());
    for (vtkIdType i = 0; i < first[k]->GetNumberOfValues(); ++i)
    {
      // The comparison is exact, without tolerance: the number of threads may change neither the
      // order of the points nor the last bit of a value. The index runs over all components of the
      // array, not over tuples.
      ASSERT_EQ(first[k]->GetVariantValue(i).ToDouble(), second[k]->GetVariantValue(i).ToDouble())
        << "array " << k << " value " << i;
    }
  }
}

//==============================================================================
// vtkPolyDataOrientNormalsByVoting

TEST(OrientNormalsByVoting, NeighboursJoinWithinMaxAngleAfterAFlip)
{
  const double a100 = vtkMath::RadiansFromDegrees(100.0);
  const double a170 = vtkMath::RadiansFromDegrees(170.0);
  const Vector diagonal = normalized({ 1, 1, 1 });
  struct Case
  {
    const char* name;
    Vector second;
    bool joins;
    bool flipped;
  };
  // After a flip, 170 degrees becomes 10 and joins, while 100 becomes 80 and is still too far
  // apart. The length of a normal must not matter, hence the opposite normal of length 3.
  const std::vector<Case> cases = {
    { "170 degrees joins flipped", { std::cos(a170), std::sin(a170), 0 }, true, true },
    { "100 degrees stays apart", { std::cos(a100), std::sin(a100), 0 }, false, false },
    { "equal unit normals join", { 1, 0, 0 }, true, false },
    { "unnormalised opposite normal joins flipped", { -3, 0, 0 }, true, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A reference along +x fixes the orientation of a clique.
    const auto reference = cloudWithNormals({ { 0, 0, 0 } }, { { 1, 0, 0 } });
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    // Without this the clique of two would be discarded as too small and the output would be
    // empty.
    filter->SetMinCliqueSize(0);
    filter->SetReferencePolyData(reference);
    const FilterRun result = run(
      filter.Get(), cloudWithNormals({ { 0, 0, 0 }, { 0.5, 0, 0 } }, { { 1, 0, 0 }, c.second }));
    ASSERT_EQ(result.status, 1);
    vtkDataArray* labels = result.output->GetPointData()->GetScalars();
    ASSERT_EQ(result.output->GetNumberOfPoints(), 2);
    // A point that joins nobody keeps its label for the next seed, so both read 1 either way.
    EXPECT_EQ(labels->GetTuple1(0), 1);
    EXPECT_EQ(labels->GetTuple1(1), 1);
    // The labels are the same in both outcomes, so the reported number of cliques is what tells a
    // join from a separation.
    EXPECT_NE(result.text.find(c.joins ? "Found 1 cliques" : "Found 0 cliques"), std::string::npos)
      << result.text;
    if (c.joins)
    {
      double n0[3], n1[3];
      result.output->GetPointData()->GetNormals()->GetTuple(0, n0);
      result.output->GetPointData()->GetNormals()->GetTuple(1, n1);
      EXPECT_GT(n0[0], 0);
      EXPECT_GT(n1[0], 0);
      // A negative product means the x component changed sign. For 170 degrees the input has x =
      // -0.985 and the output must be positive, so the normal was flipped.
      EXPECT_EQ(c.flipped, n1[0] * c.second[0] < 0);
    }
  }
  // Equal normals whose dot product rounds above 1 still join.
  vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
  filter->SetMinCliqueSize(0);
  const FilterRun result =
    run(filter.Get(), cloudWithNormals({ { 0, 0, 0 }, { 0.5, 0, 0 } }, { diagonal, diagonal }));
  EXPECT_NE(result.text.find("Found 1 cliques"), std::string::npos) << result.text;
}

TEST(OrientNormalsByVoting, SmallCliquesAreDiscardedStrictly)
{
  // Three well separated groups of 3, 5 and 6 points with equal normals, and a lone point.
  std::vector<Vector> positions;
  const std::vector<std::pair<int, double>> groups = { { 3, 0.0 }, { 5, 10.0 }, { 6, 20.0 },
    { 1, 30.0 } };
  // Neighbours within a group are 0.1 apart and the groups about 10 apart, so cliques cannot grow
  // across the gaps.
  for (const auto& [size, x] : groups)
  {
    for (int i = 0; i < size; ++i)
    {
      positions.push_back({ x + 0.1 * i, 0, 0 });
    }
  }
  const auto cloud =
    cloudWithNormals(positions, std::vector<Vector>(positions.size(), { 0, 0, 1 }));
  {
    // With the default settings the group of 5 is cut and the group of 6 stays, which pins the
    // limit as strict. The lone point appears in neither count, as it forms no clique.
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    const FilterRun result = run(filter.Get(), cloud);
    EXPECT_EQ(result.output->GetNumberOfPoints(), 6);
    EXPECT_EQ(result.output->GetNumberOfVerts(), 6);
    EXPECT_NE(result.text.find("Cliques copied 1 and cut 2\n"), std::string::npos) << result.text;
    // The surviving clique is labelled 0 here, whereas the run with a minimum size of 0 below
    // numbers its labels from 1.
    EXPECT_EQ(result.output->GetPointData()->GetScalars()->GetRange()[1], 0);
  }
  {
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    // All three groups exceed a minimum of 2, so it is the choice of the largest clique that
    // removes the other two.
    filter->SetMinCliqueSize(2);
    filter->KeepLargestCliqueOnlyOn();
    const FilterRun result = run(filter.Get(), cloud);
    EXPECT_EQ(result.output->GetNumberOfPoints(), 6);
    EXPECT_EQ(result.output->GetPointData()->GetScalars(), nullptr);
    EXPECT_NE(result.text.find("Kept largest clique with 6 points\n"), std::string::npos);
    // The group of 6 starts at x = 20, so this confirms which group was kept, not just its size.
    EXPECT_GT(result.output->GetPoint(0)[0], 19.0);
  }
  {
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    filter->SetMinCliqueSize(0);
    const FilterRun result = run(filter.Get(), cloud);
    ASSERT_EQ(result.output->GetNumberOfPoints(), 15);
    vtkDataArray* labels = result.output->GetPointData()->GetScalars();
    EXPECT_EQ(labels->GetTuple1(0), 1);
    // Ids 0, 3, 8 and 14 are the first points of the four groups, since the sizes before them add
    // up to 0, 3, 8 and 14.
    EXPECT_EQ(labels->GetTuple1(3), 2);
    EXPECT_EQ(labels->GetTuple1(8), 3);
    // The lone point joined nobody; it keeps the label the next clique would have had.
    EXPECT_EQ(labels->GetTuple1(14), 4);
  }
}

TEST(OrientNormalsByVoting, ReferenceMajorityDecidesAndATieKeeps)
{
  const std::vector<Vector> positions = { { 0, 0, 0 }, { 0.5, 0, 0 }, { 1, 0, 0 }, { 1.5, 0, 0 } };
  const auto cloud = cloudWithNormals(positions, std::vector<Vector>(4, { 0, 0, 1 }));
  struct Case
  {
    const char* name;
    int disagreeing;
    bool flipped;
  };
  // With four reference normals, two against two is a tie and leaves the clique as it is; three
  // against one flips all four normals together.
  for (const Case& c : { Case{ "tie", 2, false }, Case{ "majority", 3, true } })
  {
    SCOPED_TRACE(c.name);
    std::vector<Vector> referenceNormals(4, { 0, 0, 1 });
    for (int i = 0; i < c.disagreeing; ++i)
    {
      referenceNormals[i] = { 0, 0, -1 };
    }
    auto reference = cloudWithNormals(positions, referenceNormals);
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    filter->SetMinCliqueSize(0);
    filter->SetReferencePolyData(reference);
    const FilterRun result = run(filter.Get(), cloud);
    ASSERT_EQ(result.status, 1);
    for (vtkIdType i = 0; i < 4; ++i)
    {
      EXPECT_EQ(
        result.output->GetPointData()->GetNormals()->GetComponent(i, 2), c.flipped ? -1.0 : 1.0);
    }
  }
}

TEST(OrientNormalsByVoting, SpreadVotePointsSphereNormalsInwardAtAnyScale)
{
  // Exact sphere normals, all outward or all inward, on spheres of very different sizes: the
  // vote must not depend on the unit of length.
  for (double radius : { 0.2, 1.0, 1000.0 })
  {
    for (double sign : { 1.0, -1.0 })
    {
      SCOPED_TRACE("radius " + std::to_string(radius) + (sign > 0 ? " outward" : " inward"));
      // Only the directions of this cloud are used. The positions are projected back onto the
      // exact sphere below, which removes the noise.
      TestCloud sphere = noisySphere(2000, 5);
      std::vector<Vector> positions, normals;
      for (const Vector& p : sphere.positions)
      {
        const Vector u = normalized(p);
        positions.push_back({ radius * u[0], radius * u[1], radius * u[2] });
        normals.push_back({ sign * u[0], sign * u[1], sign * u[2] });
      }
      vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
      // The search radius grows with the sphere, so each point has the same neighbours at each
      // size, about 20, and only the unit of length differs.
      filter->SetSearchRadius(0.2 * radius);
      const FilterRun result = run(filter.Get(), cloudWithNormals(positions, normals));
      ASSERT_EQ(result.output->GetNumberOfPoints(), 2000);
      vtkDataArray* out = result.output->GetPointData()->GetNormals();
      for (vtkIdType i = 0; i < 2000; ++i)
      {
        double p[3], n[3];
        result.output->GetPoint(i, p);
        out->GetTuple(i, n);
        // The sphere is centred on the origin, so the position is also the outward direction and a
        // negative product means inward. This must hold for both starting signs.
        ASSERT_LT(vtkMath::Dot(p, n), 0) << "point " << i;
      }
    }
  }
}

TEST(OrientNormalsByVoting, DegenerateInputGetsAClearMessageAndInputStaysUnchanged)
{
  const auto withNormals =
    cloudWithNormals({ { 0, 0, 0 }, { 0.5, 0, 0 } }, { { 1, 0, 0 }, { -1, 0, 0 } });
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> input;
    double radius;
    std::string error;
  };
  const std::vector<Case> cases = {
    { "empty cloud", cloudOf({}), 1.0, "No points in input" },
    { "no normals", cloudOf({ { 0, 0, 0 }, { 1, 0, 0 } }), 1.0, "No normals" },
    { "zero radius", withNormals, 0.0, "positive search radius" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
    filter->SetSearchRadius(c.radius);
    const FilterRun result = run(filter.Get(), c.input);
    // Unlike the PCA filter, this one also fails the request for an empty cloud.
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.errors.find(c.error), std::string::npos) << result.errors;
  }
  // A run that flips a normal leaves the input's own array alone.
  vtkNew<vtkPolyDataOrientNormalsByVoting> filter;
  filter->SetMinCliqueSize(0);
  const FilterRun result = run(filter.Get(), withNormals);
  ASSERT_EQ(result.status, 1);
  EXPECT_EQ(withNormals->GetPointData()->GetNormals()->GetComponent(1, 0), -1.0);
  // The two input normals are opposite, so equal x components in the output show that one of them
  // was flipped on the way.
  EXPECT_EQ(result.output->GetPointData()->GetNormals()->GetComponent(1, 0),
    result.output->GetPointData()->GetNormals()->GetComponent(0, 0));
}

//==============================================================================
// Quality of PCA normals followed by voting, on clouds with known normals. The spread vote
// leaves closed shapes with inward normals, so the right sign is the inward one.

TEST(NormalsQuality, ClosedShapesGetConsistentInwardNormals)
{
  struct Case
  {
    const char* name;
    TestCloud cloud;
    NormalsRun settings;
  };
  NormalsRun sphereSettings; // spacing about 0.025, noise sigma about 0.0087
  NormalsRun torusSettings;  // spacing about 0.025, noise sigma about 0.0089
  // The tube of radius 0.35 bends more sharply than the unit sphere. At the edge of a
  // neighbourhood of radius s the surface leaves its tangent plane by about s * s / (2 * R): 0.012
  // for the tube at 0.09, against 0.005 for the sphere at 0.1.
  torusSettings.pcaRadius = 0.09;
  const std::vector<Case> cases = {
    { "sphere", noisySphere(20000), sphereSettings },
    { "torus", noisyTorus(20000), torusSettings },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto output = c.settings(cloudOf(c.cloud.positions));
    const Quality quality = measure(c.cloud, output, -1.0);
    report(c.name, c.cloud, quality);
    // The share alone could look good on a handful of points, so most of the cloud must also
    // survive.
    EXPECT_GT(quality.surfacePoints, 15000);
    EXPECT_GE(quality.rightShare(), 0.97);
  }
}

TEST(NormalsQuality, ThinOpenSheetIsConsistent)
{
  const TestCloud sheet = noisySheet(20000);
  NormalsRun settings; // spacing about 0.016, noise sigma about 0.0058
  settings.pcaRadius = 0.07;
  settings.maxPlaneDistance = 0.02;
  settings.cliqueRadius = 0.04;
  auto output = settings(cloudOf(sheet.positions));
  // A curved sheet's normals end up towards its concave side, the cylinder's axis.
  const Quality quality = measure(sheet, output, -1.0);
  report("open sheet", sheet, quality);
  EXPECT_GT(quality.surfacePoints, 15000);
  EXPECT_GE(quality.rightShare(), 0.97);
}

TEST(NormalsQuality, TwoSeparateObjectsAreOrientedEachOnItsOwn)
{
  std::mt19937 random(14);
  TestCloud pair;
  // Both spheres draw from the same generator in turn, so changing the first call changes the
  // second sphere too. With 12000 and 8000 points their densities are nearly equal, and one set of
  // radii suits both.
  addSphere(pair, 12000, { 0, 0, 0 }, 1.0, random);
  addSphere(pair, 8000, { 3, 0, 0 }, 0.8, random);
  pair.outward = [](const double p[3])
  {
    // The spheres span about -1 to 1 and 2.2 to 3.8 in x, so the plane x = 1.5 tells them apart
    // with a margin far beyond the noise.
    const Vector centre = p[0] < 1.5 ? Vector{ 0, 0, 0 } : Vector{ 3, 0, 0 };
    return normalized({ p[0] - centre[0], p[1] - centre[1], p[2] - centre[2] });
  };
  NormalsRun settings;
  auto output = settings(cloudOf(pair.positions));
  const Quality quality = measure(pair, output, -1.0);
  report("two spheres", pair, quality);
  double bounds[6];
  output->GetBounds(bounds);
  // These two bounds show that both spheres are still there; the share of right normals would not
  // reveal a missing one.
  EXPECT_LT(bounds[0], -0.9);
  EXPECT_GT(bounds[1], 3.7);
  EXPECT_GE(quality.rightShare(), 0.97);

  settings.keepLargestCliqueOnly = true;
  output = settings(cloudOf(pair.positions));
  output->GetBounds(bounds);
  EXPECT_LT(bounds[1], 1.1) << "only the larger sphere stays";
  EXPECT_GT(output->GetNumberOfPoints(), 9000);
}

TEST(NormalsQuality, OutliersAreRemoved)
{
  std::mt19937 random(15);
  TestCloud cloud = noisySphere(19000);
  // The box encloses the unit sphere, so some outliers land by chance within the plane distance of
  // the surface, where nothing tells them from true points. That is roughly 4 % of them, which is
  // why full removal cannot be demanded.
  std::uniform_real_distribution<double> box(-1.3, 1.3);
  for (int i = 0; i < 1000; ++i)
  {
    // Outliers are added without noise and flagged, so measure() keeps them out of the share of
    // right normals.
    cloud.add({ box(random), box(random), box(random) }, true);
  }
  NormalsRun settings;
  auto output = settings(cloudOf(cloud.positions));
  const Quality quality = measure(cloud, output, -1.0);
  report("sphere with 5 % outliers", cloud, quality);
  EXPECT_GE(quality.outliersRemovedShare(), 0.9);
  EXPECT_GE(quality.rightShare(), 0.97);
  EXPECT_GT(quality.surfacePoints, 14000);
}
