// Quality of the normals-only path with its default (adaptive) lengths, measured on clouds whose
// true normals are known: how many output normals point the right way, how many input points
// survive and how many outliers are removed.
#include "NormalsQuality.h"
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
/// Measurement noise: this share of the bounding-box diagonal, as the standard deviation along
/// each axis.
constexpr double kNoiseFraction = 0.0025;
using Sign = fixtures::NormalSign;

vtkSmartPointer<vtkPolyData> withScannerNoise(vtkPolyData* cloud, unsigned seed)
{
  return fixtures::withNoise(cloud, kNoiseFraction * fixtures::boundingBoxDiagonal(cloud), seed);
}

/// Runs the normals-only path with the default parameters for points without normals and
/// compares every output point with the input point it came from.
fixtures::NormalsQuality measure(vtkPolyData* cloud, Sign sign)
{
  CMRFReconstructionParameters parameters;
  parameters.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
  parameters.DiagnosticsLevel = 0;
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  kelvora::ScopedOutputCapture capture;
  if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
  {
    ADD_FAILURE() << message;
    return {};
  }
  const fixtures::NormalsQuality quality =
    fixtures::compareWithTrueNormals(cloud, reconstructor.GetOrientedCloud(), sign);
  EXPECT_EQ(quality.strangers, 0) << "output points that are not input points";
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
  std::printf("%-26s %8s %8s %8s %10s\n", "cloud", "sign", "right", "kept", "outl.rem.");
  for (const auto& c : cases)
  {
    const fixtures::NormalsQuality q = measure(c.cloud, c.sign);
    std::printf("%-26s %8.4f %8.4f %8.4f %10.4f\n", c.label, q.sign, q.right, q.keptOfPart,
      q.outliersRemoved);
    EXPECT_GE(q.sign, c.minSign) << c.label;
    EXPECT_GE(q.right, c.minRight) << c.label;
    EXPECT_GE(q.keptOfPart, c.minKept) << c.label;
    EXPECT_GE(q.outliersRemoved, c.minOutliersRemoved) << c.label;
  }
}
