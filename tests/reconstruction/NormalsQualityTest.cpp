// Quality of the normals-only path with its default (adaptive) lengths, measured on clouds whose
// true normals are known: how many output normals point the right way, how many input points
// survive and how many outliers are removed.
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

namespace
{
/// Measurement noise: this share of the bounding-box diagonal, as the standard deviation along
/// each axis.
constexpr double kNoiseFraction = 0.0025;
/// A normal is right when it lies within this angle of the true one, with the right sign.
constexpr double kRightAngleDegrees = 30.0;

/// What "the right sign" means for a cloud.
enum class Sign
{
  /// A closed shape: normals point into the solid (towards the centre of curvature), which is
  /// the side the orientation by voting turns them to without a reference.
  Inward,
  /// An open sheet has no inside: all normals on one side, either one.
  OneSide
};

struct Quality
{
  /// Share of the kept surface points whose normal has the right sign.
  double sign = 0;
  /// Share of the kept surface points whose normal has the right sign and lies within
  /// kRightAngleDegrees of the true normal.
  double right = 0;
  /// Share of the input surface points in the output; of a cloud of several parts, the smallest
  /// share of a part.
  double kept = 0;
  /// Share of the outliers not in the output.
  double outliersRemoved = 1;
  vtkIdType outputPoints = 0;
};

vtkSmartPointer<vtkPolyData> withScannerNoise(vtkPolyData* cloud, unsigned seed)
{
  return fixtures::withNoise(cloud, kNoiseFraction * fixtures::boundingBoxDiagonal(cloud), seed);
}

/// Runs the normals-only path with the default parameters for points without normals and
/// compares every output point with the input point it came from.
Quality measure(vtkPolyData* cloud, Sign sign)
{
  CMRFReconstructionParameters parameters;
  parameters.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
  parameters.DiagnosticsLevel = 0;
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  kelvora::ScopedOutputCapture capture;
  Quality quality;
  if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
  {
    ADD_FAILURE() << message;
    return quality;
  }
  vtkPolyData* oriented = reconstructor.GetOrientedCloud();
  vtkDataArray* normals = oriented->GetPointData()->GetNormals();
  vtkDataArray* trueNormals = cloud->GetPointData()->GetArray("TrueNormals");
  vtkDataArray* outlierFlags = cloud->GetPointData()->GetArray("Outlier");
  vtkDataArray* parts = cloud->GetPointData()->GetArray("Part");
  const auto partOf = [parts](vtkIdType i)
  { return parts ? static_cast<std::size_t>(parts->GetTuple1(i)) : 0; };
  std::array<vtkIdType, 2> partPoints = { 0, 0 };
  std::array<vtkIdType, 2> partKept = { 0, 0 };

  // The output points are copies of input points (cleaning merges only exact duplicates).
  std::map<std::array<double, 3>, vtkIdType> inputIds;
  vtkIdType surfacePoints = 0;
  vtkIdType outliers = 0;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    inputIds[{ p[0], p[1], p[2] }] = i;
    const bool outlier = outlierFlags && outlierFlags->GetTuple1(i) != 0;
    (outlier ? outliers : surfacePoints) += 1;
    partPoints[partOf(i)] += outlier ? 0 : 1;
  }

  const double cosine = std::cos(vtkMath::RadiansFromDegrees(kRightAngleDegrees));
  vtkIdType keptSurface = 0;
  vtkIdType keptOutliers = 0;
  vtkIdType inward = 0;
  vtkIdType up = 0;
  vtkIdType down = 0;
  vtkIdType inwardSign = 0;
  vtkIdType upSign = 0;
  for (vtkIdType k = 0; k < oriented->GetNumberOfPoints(); ++k)
  {
    double p[3];
    oriented->GetPoint(k, p);
    const auto found = inputIds.find({ p[0], p[1], p[2] });
    if (found == inputIds.end())
    {
      ADD_FAILURE() << "output point " << k << " is not an input point";
      return quality;
    }
    const vtkIdType i = found->second;
    if (outlierFlags && outlierFlags->GetTuple1(i) != 0)
    {
      ++keptOutliers;
      continue;
    }
    ++keptSurface;
    ++partKept[partOf(i)];
    double n[3];
    double t[3];
    normals->GetTuple(k, n);
    trueNormals->GetTuple(i, t);
    vtkMath::Normalize(n);
    const double dot = vtkMath::Dot(n, t);
    inward += -dot >= cosine ? 1 : 0;
    up += dot >= cosine ? 1 : 0;
    down += -dot >= cosine ? 1 : 0;
    inwardSign += dot < 0 ? 1 : 0;
    upSign += dot > 0 ? 1 : 0;
  }
  const vtkIdType right = sign == Sign::Inward ? inward : std::max(up, down);
  const vtkIdType rightSign =
    sign == Sign::Inward ? inwardSign : std::max(upSign, keptSurface - upSign);
  const auto share = [keptSurface](vtkIdType count)
  { return keptSurface > 0 ? static_cast<double>(count) / keptSurface : 0.0; };
  quality.outputPoints = oriented->GetNumberOfPoints();
  quality.sign = share(rightSign);
  quality.right = share(right);
  quality.kept = static_cast<double>(keptSurface) / surfacePoints;
  for (std::size_t part = 0; part < partPoints.size(); ++part)
  {
    if (partPoints[part] > 0)
    {
      quality.kept = std::min(quality.kept, static_cast<double>(partKept[part]) / partPoints[part]);
    }
  }
  quality.outliersRemoved = outliers > 0 ? 1.0 - static_cast<double>(keptOutliers) / outliers : 1;
  return quality;
}
} // namespace

// Signs are what the distance field depends on: every closed shape must come out with (nearly)
// all its normals pointing inwards, so that one clique oriented the wrong way (each kept clique
// holds more than 1 % of the input) fails. The angle
// within 30 degrees and the kept share are what these lengths reach at this noise: a PCA radius
// of 2.5 mean neighbour distances spans only about 8 neighbours when the noise is half the point
// spacing, so some normals are off by more than 30 degrees and the plane and flatness tests drop
// points; the bounds below hold those figures with a margin.
TEST(NormalsQuality, DefaultAdaptiveSettingsOrientNoisyScans)
{
  const double sphereOffset[3] = { 3, 0, 0 };
  const auto sphere = fixtures::noisySphere(20000, 1.0, 0.0, 1);
  const auto smallSphere = fixtures::noisySphere(6000, 0.5, 0.0, 2);
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    Sign sign;
    double minSign;
    double minRight;
    double minKept;
    double minOutliersRemoved;
  } cases[] = {
    { "sphere", withScannerNoise(sphere, 11), Sign::Inward, 0.98, 0.98, 0.85, 1 },
    { "torus", withScannerNoise(fixtures::torus(20000, 1.0, 0.4, 3), 12), Sign::Inward, 0.98, 0.95,
      0.35, 1 },
    // A flat sheet gives the spread vote nothing to go by: every clique takes a side of its own,
    // so with several cliques kept only the larger ones agree.
    { "open sheet", withScannerNoise(fixtures::sheet(10000, 2.0, 4), 13), Sign::OneSide, 0.85, 0.85,
      0.4, 1 },
    // Two objects of different sizes, farther apart than any clique radius: each is a component
    // of its own and must point inwards on its own.
    { "two spheres", withScannerNoise(fixtures::joined(sphere, smallSphere, sphereOffset), 14),
      Sign::Inward, 0.98, 0.95, 0.3, 1 },
    { "sphere with 5 % outliers", fixtures::withOutliers(withScannerNoise(sphere, 15), 0.05, 16),
      Sign::Inward, 0.98, 0.98, 0.9, 0.9 },
  };
  std::printf(
    "%-26s %8s %8s %8s %10s %8s\n", "cloud", "sign", "right", "kept", "outl.rem.", "points");
  for (const auto& c : cases)
  {
    const Quality q = measure(c.cloud, c.sign);
    std::printf("%-26s %8.4f %8.4f %8.4f %10.4f %8lld\n", c.label, q.sign, q.right, q.kept,
      q.outliersRemoved, static_cast<long long>(q.outputPoints));
    EXPECT_GE(q.sign, c.minSign) << c.label;
    EXPECT_GE(q.right, c.minRight) << c.label;
    EXPECT_GE(q.kept, c.minKept) << c.label;
    EXPECT_GE(q.outliersRemoved, c.minOutliersRemoved) << c.label;
  }
}
