// The reconstruction command's result on clouds sampled from known surfaces: its shape (closed,
// manifold, one piece per object) and its distance to the truth.
// The other shapes and input types, the open-scan crop at this density, the larger clouds and the
// timings are measured by benchmarks/ReconstructionQualityBenchmark.cpp: each run here takes over
// ten seconds.
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "SurfaceQuality.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <vtkPointData.h>

#include <string>

namespace
{
constexpr int kPoints = 20000;
/// Noise of the clouds, as a fraction of the bounding-box diagonal.
constexpr double kNoiseFraction = 0.0025;
/// Noise of about the point spacing of kPoints points, as a fraction of the diagonal.
constexpr double kNoisySpacingFraction = 0.006;
/// The mean two-sided distance bound for that cloud, per mille of the diagonal (measured at 1.3).
constexpr double kNoisySpacingBoundPerMille = 1.8;
/// Points spread over the true surface to measure the distance from the truth to the result.
constexpr int kTruthSamples = 20000;
/// Meridians of the fine triangulations of the true surfaces (chord errors well below 1 % of the
/// bounds checked here).
constexpr int kTruthResolution = 512;
constexpr double kRadius = 10.0;
constexpr double kTorusMajor = 10.0;
constexpr double kTorusMinor = 4.0;
constexpr unsigned kCloudSeed = 21;
constexpr unsigned kNoiseSeed = 22;
constexpr unsigned kTruthSeed = 23;

/// The settings of the reconstruction command, without stage files.
CMRFReconstructionParameters commandParameters(ReconstructionInputType inputType)
{
  return CMRFReconstructionParameters::ForReconstructionCommand(static_cast<int>(inputType));
}

fixtures::BumpyBlobShape blobShape(double amplitude)
{
  fixtures::BumpyBlobShape blob;
  blob.radius = kRadius;
  blob.amplitude = amplitude;
  blob.polarWaves = 6;
  blob.azimuthalWaves = 4;
  return blob;
}

/// The noisy cloud the reconstruction gets; with good normals, the exact ones.
vtkSmartPointer<vtkPolyData> noisyInput(vtkPolyData* points, ReconstructionInputType inputType)
{
  auto cloud =
    fixtures::withNoise(points, kNoiseFraction * fixtures::boundingBoxDiagonal(points), kNoiseSeed);
  if (inputType == ReconstructionInputType::PointsWithGoodNormals)
  {
    cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
  }
  return cloud;
}

/// A cropped surface of `shape` is one closed manifold piece whose mean two-sided distance to the
/// true surface stays below `boundPerMille` of `diagonal`.
void expectOneClosedPieceNear(vtkPolyData* cropped, const fixtures::BumpyBlobShape& shape,
  double diagonal, double boundPerMille)
{
  ASSERT_NE(cropped, nullptr);
  const fixtures::SurfaceShape facts = fixtures::shapeOf(cropped);
  EXPECT_TRUE(facts.manifold) << facts.manifoldMessage;
  EXPECT_EQ(facts.boundaryEdges, 0);
  EXPECT_EQ(facts.components, 1);
  const fixtures::TwoSidedDistance distance =
    fixtures::twoSidedDistance(cropped, fixtures::bumpyBlobSurface(shape, kTruthResolution),
      fixtures::bumpyBlob(kTruthSamples, shape, kTruthSeed));
  EXPECT_LT(1000 * distance.mean() / diagonal, boundPerMille)
    << "result to truth " << 1000 * distance.resultToTruth.mean / diagonal
    << " per mille, truth to result " << 1000 * distance.truthToResult.mean / diagonal;
}

} // namespace

TEST(ReconstructionQuality, BumpyBlobGivesOneClosedManifoldSurfaceNearTheTruth)
{
  // From the points alone, as the command reconstructs a cloud without normals.
  const fixtures::BumpyBlobShape shape = blobShape(0.1);
  const auto points = fixtures::bumpyBlob(kPoints, shape, kCloudSeed);
  const double diagonal = fixtures::boundingBoxDiagonal(points);
  const auto inputType = ReconstructionInputType::PointsWithoutNormals;
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture quiet;
  ASSERT_TRUE(reconstructor.Run(commandParameters(inputType), noisyInput(points, inputType)))
    << reconstructor.GetMessage();

  // The mean two-sided distance, per mille of the bounding-box diagonal, measured at about 0.7 for
  // this density and noise (0.6 with exact normals). A surface shifted off the zero level by half
  // a voxel measures about 4; the normals of the measured radius alone, which leave gaps the
  // surface bulges over, 1.1.
  constexpr double kMeanBoundPerMille = 1.0;
  expectOneClosedPieceNear(reconstructor.GetCroppedSurface(), shape, diagonal, kMeanBoundPerMille);
}

TEST(ReconstructionQuality, TwoSeparateObjectsGiveTwoClosedPieces)
{
  const auto sphere = fixtures::bumpyBlob(kPoints / 2, blobShape(0), kCloudSeed);
  const auto torus = fixtures::torus(kPoints / 2, kTorusMajor, kTorusMinor, kCloudSeed);
  const double offset[3] = { kRadius + kTorusMajor + kTorusMinor + 6.0, 0, 0 };
  const auto inputType = ReconstructionInputType::PointsWithoutNormals;
  // The noise of a scan of either object alone, not of the wider box around both.
  const auto cloud = fixtures::withNoise(fixtures::joined(sphere, torus, offset),
    kNoiseFraction * fixtures::boundingBoxDiagonal(sphere), kNoiseSeed);
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture quiet;
  ASSERT_TRUE(reconstructor.Run(commandParameters(inputType), cloud)) << reconstructor.GetMessage();
  const fixtures::SurfaceShape facts = fixtures::shapeOf(reconstructor.GetCroppedSurface());
  EXPECT_EQ(facts.components, 2);
  EXPECT_EQ(facts.boundaryEdges, 0);
  EXPECT_TRUE(facts.manifold) << facts.manifoldMessage;
}

TEST(ReconstructionQuality, ACloudAsNoisyAsItsSpacingIsReconstructedWithNormalsSizedToItsNoise)
{
  // Noise about as large as the point spacing: the normal radius measured on the cloud finds
  // planes nowhere, and the command sizes the neighbourhoods to the noise instead.
  const fixtures::BumpyBlobShape shape = blobShape(0);
  const auto points = fixtures::bumpyBlob(kPoints, shape, kCloudSeed);
  const double diagonal = fixtures::boundingBoxDiagonal(points);
  const auto cloud = fixtures::withNoise(points, kNoisySpacingFraction * diagonal, kNoiseSeed);
  const auto inputType = ReconstructionInputType::PointsWithoutNormals;
  kelvora::ScopedOutputCapture quiet;
  CMRFReconstructionParameters once = commandParameters(inputType);
  once.AdaptiveNormals = false;
  CMRFSurfaceReconstructor measuredRadiusOnly;
  EXPECT_FALSE(measuredRadiusOnly.Run(once, cloud));

  CMRFSurfaceReconstructor reconstructor;
  ASSERT_TRUE(reconstructor.Run(commandParameters(inputType), cloud)) << reconstructor.GetMessage();
  expectOneClosedPieceNear(
    reconstructor.GetCroppedSurface(), shape, diagonal, kNoisySpacingBoundPerMille);
}

TEST(ReconstructionQuality, AnEvenlySpacedSphereKeepsItsRadius)
{
  // Points evenly spaced on a spiral, as a scanner spaces them, with noise along the radius: the
  // regularised field's iso-surface lies inside the sphere by about a tenth of the noise, and the
  // fit to the points takes that back.
  constexpr int kEvenPoints = 10000;
  const double diagonal = 2 * std::sqrt(3.0) * kRadius;
  const auto cloud =
    fixtures::noisySphere(kEvenPoints, kRadius, kNoiseFraction * diagonal, kCloudSeed);
  auto meanRadialOffset = [&](bool fit)
  {
    CMRFReconstructionParameters p =
      commandParameters(ReconstructionInputType::PointsWithoutNormals);
    p.FitToPoints = fit;
    CMRFSurfaceReconstructor reconstructor;
    kelvora::ScopedOutputCapture quiet;
    EXPECT_TRUE(reconstructor.Run(p, cloud)) << reconstructor.GetMessage();
    vtkPolyData* cropped = reconstructor.GetCroppedSurface();
    double sum = 0;
    for (vtkIdType i = 0; cropped && i < cropped->GetNumberOfPoints(); ++i)
    {
      sum += vtkMath::Norm(cropped->GetPoint(i)) - kRadius;
    }
    return cropped && cropped->GetNumberOfPoints() > 0 ? sum / cropped->GetNumberOfPoints() : 0;
  };
  const double unfitted = meanRadialOffset(false);
  const double fitted = meanRadialOffset(true);
  EXPECT_LT(unfitted, -0.001 * diagonal);
  EXPECT_LT(std::abs(fitted), 0.0003 * diagonal) << "unfitted " << unfitted;
}

TEST(ReconstructionQuality, ASingleViewScanIsCroppedCloseToItsData)
{
  // A box on a wavy floor as a sensor sees it: the closed surface invents the unseen sides, and
  // the crop must take them away up to its cut, which stays within 1 % of the diagonal of the
  // data (measured at 0.89 %; 1.05 % with the whole normal radius as the covering radius),
  // while keeping the surface under nearly every point.
  const auto exact = fixtures::singleViewScan(kPoints, kCloudSeed);
  const double diagonal = fixtures::boundingBoxDiagonal(exact);
  const auto cloud = fixtures::withNoise(exact, kNoiseFraction * diagonal, kNoiseSeed);
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture quiet;
  ASSERT_TRUE(
    reconstructor.Run(commandParameters(ReconstructionInputType::PointsWithoutNormals), cloud))
    << reconstructor.GetMessage();
  vtkPolyData* cropped = reconstructor.GetCroppedSurface();
  ASSERT_NE(cropped, nullptr);
  EXPECT_LT(fixtures::distanceTo(cropped, cloud).largest, 0.01 * diagonal);
  // Points of Gaussian noise sigma lie 0.8 sigma from the true surface on average (measured 0.77):
  // a piece of the scan cropped away would take its points' distances far above that.
  const double sigma = kNoiseFraction * diagonal;
  EXPECT_LT(fixtures::distanceTo(cloud, cropped).mean, 0.9 * sigma);
}
