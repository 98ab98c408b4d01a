// Normals over neighbourhoods sized to the cloud's noise: clouds whose noise is as large as their
// point spacing keep their points and get one sign per object, the two sides of thin parts point
// opposite ways, a single-view scan faces (or turns away from) its sensor, outliers and small
// components go, and a stop request ends the run.
#include "CloudFixtures.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "NormalsQuality.h"
#include "vtkPolyDataAdaptiveNormals.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkStaticPointLocator.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace
{
/// Noise as a share of the bounding-box diagonal, as large as the point spacing of these clouds.
constexpr double kNoiseFraction = 0.006;

vtkSmartPointer<vtkPolyData> noisy(vtkPolyData* cloud, unsigned seed)
{
  return fixtures::withNoise(cloud, kNoiseFraction * fixtures::boundingBoxDiagonal(cloud), seed);
}

vtkSmartPointer<vtkPolyData> adaptiveNormals(
  vtkPolyData* cloud, int sensorSide, int minComponentSize = 0)
{
  vtkNew<vtkPolyDataAdaptiveNormals> normals;
  normals->SetInputData(cloud);
  normals->SetSensorSide(sensorSide);
  normals->SetMinComponentSize(minComponentSize);
  normals->Update();
  vtkSmartPointer<vtkPolyData> out = normals->GetOutput();
  return out;
}
} // namespace

TEST(AdaptiveNormals, NoisyCloudsKeepTheirPointsWithOneSignPerObject)
{
  kelvora::ScopedOutputCapture quiet;
  const double offset[3] = { 4, 0, 0 };
  const auto sphere = fixtures::noisySphere(6000, 1.0, 0.0, 1);
  const auto smallSphere = fixtures::noisySphere(3000, 0.5, 0.0, 2);
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    int sensorSide;
    fixtures::NormalSign sign;
    double minKept;
    double minOutliersRemoved;
  } cases[] = {
    { "sphere", noisy(sphere, 11), 1, fixtures::NormalSign::Inward, 0.98, 1 },
    { "torus", noisy(fixtures::torus(6000, 1.0, 0.4, 3), 12), 1, fixtures::NormalSign::Inward, 0.98,
      1 },
    // Two objects far apart: a component each, each pointing inwards on its own.
    { "two spheres", noisy(fixtures::joined(sphere, smallSphere, offset), 13), 1,
      fixtures::NormalSign::Inward, 0.98, 1 },
    // Outliers far from the surface go; those within a few noise widths of it cannot be told
    // from the noise that sizes the neighbourhoods.
    { "sphere with 5 % outliers", fixtures::withOutliers(noisy(sphere, 14), 0.05, 15), 1,
      fixtures::NormalSign::Inward, 0.98, 0.5 },
    // Seen from the origin: towards the sensor, or away from it (into the object) when asked.
    { "scan facing the sensor", noisy(fixtures::singleViewScan(6000, 16), 17), 1,
      fixtures::NormalSign::Along, 0.98, 1 },
    { "scan facing away", noisy(fixtures::singleViewScan(6000, 16), 17), -1,
      fixtures::NormalSign::Inward, 0.98, 1 },
  };
  for (const auto& c : cases)
  {
    const auto out = adaptiveNormals(c.cloud, c.sensorSide, 100);
    const fixtures::NormalsQuality q = fixtures::compareWithTrueNormals(c.cloud, out, c.sign);
    std::printf("%-26s sign %.4f right %.4f kept %.4f of part %.4f outliers removed %.4f\n",
      c.label, q.sign, q.right, q.kept, q.keptOfPart, q.outliersRemoved);
    EXPECT_EQ(q.strangers, 0) << c.label;
    EXPECT_GE(q.sign, 0.995) << c.label;
    EXPECT_GE(q.right, 0.975) << c.label;
    EXPECT_GE(q.keptOfPart, c.minKept) << c.label;
    EXPECT_GE(q.outliersRemoved, c.minOutliersRemoved) << c.label;
  }
}

// Both sheets of a plate or of a lobe 3.5 spacings thick keep their points, and the two point
// opposite ways: one sign throughout would get half of them wrong. Where the noise is a third of
// the thickness, the rounded rim of the plate (a twentieth of its points) blurs.
TEST(AdaptiveNormals, ThinPartsKeepBothSidesPointingOppositeWays)
{
  kelvora::ScopedOutputCapture quiet;
  constexpr double kThickness = 3.5;
  const auto plate = fixtures::thinPlate(10000, kThickness, 21);
  const auto lobes = fixtures::sphereWithLobes(10000, kThickness, 22);
  const auto bigPlate = fixtures::thinPlate(20000, kThickness, 2);
  const auto noisyBigPlate =
    fixtures::withNoise(bigPlate, 0.0025 * fixtures::boundingBoxDiagonal(bigPlate), 3);
  const auto bigLobes = fixtures::sphereWithLobes(20000, kThickness, 2);
  const auto noisyLobes =
    fixtures::withNoise(bigLobes, 0.0025 * fixtures::boundingBoxDiagonal(bigLobes), 3);
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    double minSign;
    double minRight;
  } cases[] = {
    { "clean plate", plate, 0.99, 0.94 },
    { "clean sphere with lobes", lobes, 0.99, 0.97 },
    { "noisy plate", fixtures::withNoise(plate, 0.0025 * fixtures::boundingBoxDiagonal(plate), 23),
      0.97, 0.94 },
    // Where the noise merges the sheets of a plate near its rim, the side of the middle on
    // which a point lies tells its sheet.
    { "noisy larger plate", noisyBigPlate, 0.983, 0.955 },
    // The ears are a tenth of this object: its sign is its shape's, not that of the path by
    // which the ears' sign reached the head (this cloud once came out inside out).
    { "noisy sphere with lobes", noisyLobes, 0.97, 0.95 },
  };
  for (const auto& c : cases)
  {
    const auto out = adaptiveNormals(c.cloud, 1, 100);
    const fixtures::NormalsQuality q =
      fixtures::compareWithTrueNormals(c.cloud, out, fixtures::NormalSign::Inward);
    std::printf("%-26s sign %.4f right %.4f kept %.4f of the smaller part %.4f\n", c.label, q.sign,
      q.right, q.kept, q.keptOfPart);
    EXPECT_EQ(q.strangers, 0) << c.label;
    EXPECT_GE(q.sign, c.minSign) << c.label;
    EXPECT_GE(q.right, c.minRight) << c.label;
    EXPECT_GE(q.keptOfPart, 0.95) << c.label;
  }
}

/// The quality of the normals of `out` on the points of `cloud` for which `selected(i)` holds
/// (the others are counted as outliers), and how many there are.
template <typename Selection>
fixtures::NormalsQuality qualityWhere(
  vtkPolyData* cloud, vtkPolyData* out, const Selection& selected, vtkIdType& count)
{
  vtkNew<vtkPolyData> copy;
  copy->DeepCopy(cloud);
  vtkNew<vtkDoubleArray> others;
  others->SetName("Outlier");
  count = 0;
  for (vtkIdType i = 0; i < copy->GetNumberOfPoints(); ++i)
  {
    const bool counted = selected(i);
    others->InsertNextValue(counted ? 0 : 1);
    count += counted ? 1 : 0;
  }
  copy->GetPointData()->AddArray(others);
  return fixtures::compareWithTrueNormals(copy, out, fixtures::NormalSign::Inward);
}

// Where a plate ends, its surface turns through a half circle within its thickness; the plane of
// a neighbourhood there points across the plate. The rim's points (those whose true normal is
// more than 45 degrees from the plate's) get the normals of the rim: pointing across the plate,
// none of them is within 30 degrees.
TEST(AdaptiveNormals, TheRoundedRimOfAThinPlateTurnsWithItsSurface)
{
  kelvora::ScopedOutputCapture quiet;
  const auto plate = fixtures::thinPlate(10000, 3.5, 21);
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    double minRight;
  } cases[] = {
    { "clean plate", plate, 0.8 },
    { "plate with noise of a tenth of its thickness",
      fixtures::withNoise(plate, 0.0006 * fixtures::boundingBoxDiagonal(plate), 23), 0.7 },
  };
  for (const auto& c : cases)
  {
    const auto out = adaptiveNormals(c.cloud, 1, 100);
    vtkDataArray* trueNormals = c.cloud->GetPointData()->GetArray("TrueNormals");
    vtkIdType rimPoints = 0;
    const fixtures::NormalsQuality q = qualityWhere(
      c.cloud, out,
      [trueNormals](vtkIdType i)
      { return std::fabs(trueNormals->GetComponent(i, 2)) < std::sqrt(0.5); },
      rimPoints);
    std::printf(
      "%-46s %lld rim points: right %.4f\n", c.label, static_cast<long long>(rimPoints), q.right);
    EXPECT_GT(rimPoints, 200) << c.label;
    EXPECT_GE(q.right, c.minRight) << c.label;
  }
}

// Towards the rims of a sphere's lobes their sides come closer than the noise: the outer third
// of a lobe's radius looks like one noisy sheet. Its points lie on the side of the lobe's middle
// their offset shows: the signs that reached them through the merged sheets left a sixth of the
// lobes' points pointing the wrong way. Their normals lie along the lobe's middle: the plane
// through both merged sheets is about as thick as it is wide (a quarter of the lobes' points were
// more than 30 degrees off, a sixth now).
TEST(AdaptiveNormals, PointsWhereTheNoiseMergesTheSheetsOfALobeLieOnTheirSideOfItsMiddle)
{
  kelvora::ScopedOutputCapture quiet;
  const auto lobes = fixtures::sphereWithLobes(20000, 3.5, 5);
  const auto cloud = fixtures::withNoise(lobes, 0.0025 * fixtures::boundingBoxDiagonal(lobes), 6);
  const auto out = adaptiveNormals(cloud, 1, 100);
  vtkDataArray* parts = cloud->GetPointData()->GetArray("Part");
  vtkIdType lobePoints = 0;
  const fixtures::NormalsQuality onLobes = qualityWhere(
    cloud, out, [parts](vtkIdType i) { return parts->GetTuple1(i) != 0; }, lobePoints);
  vtkIdType spherePoints = 0;
  const fixtures::NormalsQuality onSphere = qualityWhere(
    cloud, out, [parts](vtkIdType i) { return parts->GetTuple1(i) == 0; }, spherePoints);
  std::printf("lobes: %lld points, sign %.4f right %.4f; sphere: %lld points, sign %.4f\n",
    static_cast<long long>(lobePoints), onLobes.sign, onLobes.right,
    static_cast<long long>(spherePoints), onSphere.sign);
  EXPECT_GE(onLobes.sign, 0.85);
  EXPECT_GE(onLobes.right, 0.8);
  EXPECT_GE(onSphere.sign, 0.98);
}

/// The mean angle in degrees between the normals of `out` and the true normals of the points of
/// `cloud` they belong to, either sign.
double meanAngleDegrees(vtkPolyData* cloud, vtkPolyData* out)
{
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(cloud);
  locator->BuildLocator();
  vtkDataArray* trueNormals = cloud->GetPointData()->GetArray("TrueNormals");
  vtkDataArray* normals = out->GetPointData()->GetNormals();
  double sum = 0;
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    double t[3];
    double n[3];
    trueNormals->GetTuple(locator->FindClosestPoint(out->GetPoint(i)), t);
    normals->GetTuple(i, n);
    sum += vtkMath::DegreesFromRadians(std::acos(std::min(1.0, std::fabs(vtkMath::Dot(t, n)))));
  }
  return sum / static_cast<double>(std::max<vtkIdType>(out->GetNumberOfPoints(), 1));
}

// Smoothing for a distance field narrows the scatter of noisy normals, does not creep round an
// edge (the floor and the wall of an L keep their normals), and leaves thin parts as they are.
TEST(AdaptiveNormals, SmoothingNarrowsTheScatterButKeepsEdgesAndThinParts)
{
  kelvora::ScopedOutputCapture quiet;
  fixtures::CloudBuilder builder;
  std::mt19937 generator(31);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 8000; ++i)
  {
    const bool floor = i % 2 == 0;
    const double a = unit(generator);
    const double b = unit(generator);
    const double p[3] = { floor ? a : 0.0, b, floor ? 0.0 : a };
    const double up[3] = { floor ? 0.0 : 1.0, 0.0, floor ? 1.0 : 0.0 };
    builder.add(p, up);
  }
  const auto corner = builder.cloud();
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    fixtures::NormalSign sign;
  } cases[] = {
    { "noisy sphere", noisy(fixtures::noisySphere(6000, 1.0, 0.0, 32), 33),
      fixtures::NormalSign::Inward },
    { "noisy corner", noisy(corner, 34), fixtures::NormalSign::OneSide },
  };
  const auto smoothed = [](vtkPolyData* cloud, int rounds)
  {
    vtkNew<vtkPolyDataAdaptiveNormals> normals;
    normals->SetInputData(cloud);
    normals->SetSmoothingRounds(rounds);
    normals->Update();
    vtkSmartPointer<vtkPolyData> out = normals->GetOutput();
    return out;
  };
  for (const auto& c : cases)
  {
    const auto plain = smoothed(c.cloud, 0);
    const auto smooth = smoothed(c.cloud, 6);
    const double before = meanAngleDegrees(c.cloud, plain);
    const double after = meanAngleDegrees(c.cloud, smooth);
    const double rightBefore = fixtures::compareWithTrueNormals(c.cloud, plain, c.sign).right;
    const double rightAfter = fixtures::compareWithTrueNormals(c.cloud, smooth, c.sign).right;
    std::printf("%-14s mean angle %.2f -> %.2f degrees, within 30 degrees %.4f -> %.4f\n", c.label,
      before, after, rightBefore, rightAfter);
    EXPECT_LT(after, 0.8 * before) << c.label;
    EXPECT_GE(rightAfter, rightBefore - 0.002) << c.label;
  }
  // Both sheets of a plate are thin parts: their normals stay as the sheets and rims gave them.
  const auto plate = fixtures::thinPlate(10000, 3.5, 21);
  const auto plateCloud =
    fixtures::withNoise(plate, 0.0025 * fixtures::boundingBoxDiagonal(plate), 35);
  const auto plain = smoothed(plateCloud, 0);
  const auto smooth = smoothed(plateCloud, 6);
  ASSERT_EQ(plain->GetNumberOfPoints(), smooth->GetNumberOfPoints());
  vtkIdType changed = 0;
  for (vtkIdType i = 0; i < plain->GetNumberOfPoints(); ++i)
  {
    double a[3];
    double b[3];
    plain->GetPointData()->GetNormals()->GetTuple(i, a);
    smooth->GetPointData()->GetNormals()->GetTuple(i, b);
    changed += vtkMath::Dot(a, b) < 1 - 1e-12 ? 1 : 0;
  }
  EXPECT_LT(changed, plain->GetNumberOfPoints() / 100);
}

TEST(AdaptiveNormals, AStopRequestEndsTheRunWithAnEmptyResultAndTooFewPointsFail)
{
  kelvora::ScopedOutputCapture quiet;
  const auto cloud = noisy(fixtures::noisySphere(3000, 1.0, 0.0, 1), 2);
  kelvora::requestInterrupt();
  const auto stopped = adaptiveNormals(cloud, 1);
  kelvora::clearInterrupt();
  EXPECT_EQ(stopped->GetNumberOfPoints(), 0);
  EXPECT_GT(adaptiveNormals(cloud, 1)->GetNumberOfPoints(), 2900);

  vtkNew<vtkPolyDataAdaptiveNormals> normals;
  normals->SetInputData(fixtures::noisySphere(10, 1.0, 0.0, 1));
  normals->Update();
  EXPECT_EQ(normals->GetOutput()->GetNumberOfPoints(), 0);
}
