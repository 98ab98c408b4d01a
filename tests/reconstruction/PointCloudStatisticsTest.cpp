// Nearest-neighbour statistics of point clouds and the adaptive reconstruction lengths.
#include "PointCloudStatistics.h"
#include "CloudFixtures.h"
#include "TempFolder.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyDataWriter.h>

#include <filesystem>
#include <limits>

namespace
{
// An absolute tolerance. It suits the grids because steps such as 0.5, 1 and 3 are exact in single
// precision, so storing the points loses nothing.
constexpr double kTolerance = 1e-9;

/// Checks that every length of `p` is still at its default.
void expectDefaultLengths(const CMRFReconstructionParameters& p, const std::string& label)
{
  // A fresh record supplies the expected values, so this check follows a changed default. The six
  // members compared are those the adaptive estimate writes; MinCliqueSize is a count of points,
  // the others are lengths.
  const CMRFReconstructionParameters defaults;
  EXPECT_DOUBLE_EQ(p.NormalRadius, defaults.NormalRadius) << label;
  EXPECT_DOUBLE_EQ(p.MaxPlaneDistance, defaults.MaxPlaneDistance) << label;
  EXPECT_EQ(p.MinCliqueSize, defaults.MinCliqueSize) << label;
  EXPECT_DOUBLE_EQ(p.CliqueNeighbourDistance, defaults.CliqueNeighbourDistance) << label;
  EXPECT_DOUBLE_EQ(p.MinCellSize, defaults.MinCellSize) << label;
  EXPECT_DOUBLE_EQ(p.LocalWeightMaxDist, defaults.LocalWeightMaxDist) << label;
}
} // namespace

TEST(PointCloudStatistics, RegularGridSpacingIsTheStep)
{
  // A 20 by 20 grid has 400 points, and even the corner points have a neighbour one step away, so
  // all 400 distances are 0.5.
  const auto statistics = ComputePointCloudStatistics(
    ComputeNeighbourDistances(fixtures::cloudOf(fixtures::gridPoints(20, 0.5))));
  EXPECT_EQ(statistics.NumberOfDistances, 400u);
  EXPECT_NEAR(statistics.Min, 0.5, kTolerance);
  EXPECT_NEAR(statistics.Max, 0.5, kTolerance);
  EXPECT_NEAR(statistics.Mean, 0.5, kTolerance);
  // The limit is wider because a square root magnifies rounding: an error of 1e-16 in the variance
  // becomes 1e-8 in the deviation, more than kTolerance.
  EXPECT_NEAR(statistics.Sdev, 0.0, 1e-6);
  EXPECT_NEAR(statistics.Median, 0.5, kTolerance);
  EXPECT_NEAR(statistics.RMS, 0.5, kTolerance);
}

TEST(PointCloudStatistics, TwoSpacingsSeparateMedianFromMean)
{
  // 225 points spaced 1 apart and, far away, 100 points spaced 3 apart.
  auto points = fixtures::gridPoints(15, 1.0);
  // The offset of 1000 keeps the two grids far more than 3 apart, so no coarse point finds its
  // nearest neighbour in the fine grid.
  const auto coarse = fixtures::gridPoints(10, 3.0, 1000.0);
  points.insert(points.end(), coarse.begin(), coarse.end());
  const auto s = ComputePointCloudStatistics(ComputeNeighbourDistances(fixtures::cloudOf(points)));
  ASSERT_EQ(s.NumberOfDistances, 325u);
  // This is 525 / 325, about 1.615, well away from the median of 1.
  const double mean = (225 * 1.0 + 100 * 3.0) / 325;
  EXPECT_NEAR(s.Mean, mean, kTolerance);
  // The mean square 3.4615 less the squared mean 2.6095 leaves 0.8521, whose root is about 0.923.
  // The sum is divided by 325, not 324; the other convention would give about 0.9245 and fail.
  EXPECT_NEAR(s.Sdev, std::sqrt((225 * 1.0 + 100 * 9.0) / 325 - mean * mean), 1e-9);
  // In sorted order the 225 ones come first, so the middle of 325 values is still a 1, as is the 5
  // % position near 16. The 95 % position near 309 falls among the threes.
  EXPECT_NEAR(s.Median, 1.0, kTolerance);
  EXPECT_NEAR(s.Min, 1.0, kTolerance);
  EXPECT_NEAR(s.Max, 3.0, kTolerance);
  EXPECT_NEAR(s.Fractile5, 1.0, kTolerance);
  EXPECT_NEAR(s.Fractile95, 3.0, kTolerance);
  EXPECT_NEAR(s.Fractile99, 3.0, kTolerance);
  EXPECT_NEAR(s.RMS, std::sqrt((225 * 1.0 + 100 * 9.0) / 325), kTolerance);
}

// With a mean spacing of 1 and no spread, each length equals its factor: 2.5, 2 and 3 are the
// defaults of NormalRadiusFactor, MinCellSizeFactor and LocalWeightDistFactor. MaxPlaneDistance
// and LocalWeightMaxDist also equal their own defaults here, so it is the scaling test that shows
// they follow the cloud.
TEST(AdaptiveParameters, UnitGridGivesTheFactorsThemselves)
{
  CMRFReconstructionParameters p;
  std::string message;
  ASSERT_TRUE(
    EstimateAdaptiveParameters(fixtures::cloudOf(fixtures::gridPoints(10, 1.0)), p, message))
    << message;
  EXPECT_NEAR(p.NormalRadius, 2.5, kTolerance);
  EXPECT_NEAR(p.MaxPlaneDistance, 1.0, kTolerance);
  EXPECT_EQ(p.MinCliqueSize, 1); // 100 points * 0.01
  EXPECT_NEAR(p.CliqueNeighbourDistance, 1.0, 1e-6);
  EXPECT_NEAR(p.MinCellSize, 2.0, kTolerance);
  EXPECT_NEAR(p.LocalWeightMaxDist, 3.0, kTolerance);
}

TEST(AdaptiveParameters, MinCliqueSizeCountsPointsNotDistances)
{
  // 900 distinct points and a duplicate of the first 100 of them: 1000 points, but the duplicated
  // points add no distance, so the list holds only 800.
  auto points = fixtures::gridPoints(30, 1.0);
  points.insert(points.end(), points.begin(), points.begin() + 100);
  ASSERT_EQ(points.size(), 1000u);
  // The 100 copies and their 100 originals all have a neighbour at distance zero, which is left
  // out: 1000 - 200 = 800.
  ASSERT_EQ(ComputeNeighbourDistances(fixtures::cloudOf(points)).size(), 800u);
  CMRFReconstructionParameters p;
  std::string message;
  ASSERT_TRUE(EstimateAdaptiveParameters(fixtures::cloudOf(points), p, message)) << message;
  // 1000 * 0.01 = 10; counting the distances instead would give 8.
  EXPECT_EQ(p.MinCliqueSize, 10);

  // An 11 by 11 grid has 121 points, of which the first 99 are used, one fewer than the 100 at
  // which the minimum becomes 1.
  const auto small = fixtures::gridPoints(11, 1.0);
  CMRFReconstructionParameters q;
  ASSERT_TRUE(EstimateAdaptiveParameters(
    fixtures::cloudOf({ small.begin(), small.begin() + 99 }), q, message));
  EXPECT_EQ(q.MinCliqueSize, 0); // 99 * 0.01 truncates to 0: no clique is discarded
}

TEST(AdaptiveParameters, LengthsScaleWithTheCloud)
{
  const auto cloud = fixtures::noisySphere(3000, 50.0, 0.2, 7);
  CMRFReconstructionParameters small;
  CMRFReconstructionParameters large;
  std::string message;
  ASSERT_TRUE(EstimateAdaptiveParameters(cloud, small, message)) << message;
  ASSERT_TRUE(EstimateAdaptiveParameters(fixtures::scaled(cloud, 1000.0), large, message));
  // The points are stored in single precision, so the scaled copy rounds differently.
  const double relative = 1e-6;
  // The tolerance is relative, since single precision keeps only about seven digits and the
  // absolute kTolerance would be out of reach for lengths this large.
  EXPECT_NEAR(large.NormalRadius, 1000 * small.NormalRadius, relative * large.NormalRadius);
  EXPECT_NEAR(
    large.MaxPlaneDistance, 1000 * small.MaxPlaneDistance, relative * large.MaxPlaneDistance);
  EXPECT_NEAR(large.CliqueNeighbourDistance, 1000 * small.CliqueNeighbourDistance,
    relative * large.CliqueNeighbourDistance);
  EXPECT_NEAR(large.MinCellSize, 1000 * small.MinCellSize, relative * large.MinCellSize);
  EXPECT_NEAR(
    large.LocalWeightMaxDist, 1000 * small.LocalWeightMaxDist, relative * large.LocalWeightMaxDist);
  // A count must not scale with the coordinates: both clouds have 3000 points, and 3000 * 0.01 =
  // 30.
  EXPECT_EQ(large.MinCliqueSize, small.MinCliqueSize);
  EXPECT_EQ(small.MinCliqueSize, 30);
  // The clique radius reaches beyond the mean spacing by the spread of the noisy spacing.
  EXPECT_GT(small.CliqueNeighbourDistance, small.MaxPlaneDistance);
}

TEST(AdaptiveParameters, DegenerateCloudsAreRefusedAndLeaveTheParameters)
{
  const double inf = std::numeric_limits<double>::infinity();
  // Nine points, each present twice, make 18. That passes the minimum of five points, but every
  // nearest distance is zero, so no spacing is left to measure.
  auto twice = fixtures::gridPoints(3, 1.0);
  const auto copy = twice;
  twice.insert(twice.end(), copy.begin(), copy.end());
  auto withInfinity = fixtures::gridPoints(3, 1.0);
  // Nine good points remain beside this one, so the cloud is refused for a single infinite
  // coordinate and not for its size.
  withInfinity.push_back({ inf, 0.0, 0.0 });

  // The smart pointers keep the clouds alive for the whole loop. reasonPart is only a fragment of
  // the expected message, so the rest of the wording may change.
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    const char* reasonPart;
  } cases[] = {
    { "no cloud", nullptr, "Less than 5 points" },
    { "empty cloud", fixtures::cloudOf({}), "Less than 5 points" },
    { "four points", fixtures::cloudOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }),
      "Less than 5 points" },
    { "every point twice", fixtures::cloudOf(twice), "duplicates" },
    { "an infinite coordinate", fixtures::cloudOf(withInfinity), "not a finite number" },
  };
  for (const auto& c : cases)
  {
    // A new record for each case keeps lengths written in one case from affecting the next.
    CMRFReconstructionParameters p;
    std::string message;
    // The capture must exist before the call, because the reason is expected twice: in the
    // returned message and in the error output.
    kelvora::ScopedOutputCapture capture;
    EXPECT_FALSE(EstimateAdaptiveParameters(c.cloud, p, message)) << c.label;
    EXPECT_NE(message.find(c.reasonPart), std::string::npos) << c.label << ": " << message;
    EXPECT_NE(capture.errorText().find(c.reasonPart), std::string::npos) << c.label;
    expectDefaultLengths(p, c.label);
  }
}

TEST(PointCloudStatisticsStage, WritesBothFilesAboveLevelOne)
{
  fixtures::TempFolder folder;
  CMRFReconstructionParameters p;
  p.OutputFolder = folder.folder();
  p.BaseName = "grid";
  // Level 2 is the lowest level above one, so this and the next test fix both sides of the limit.
  p.DiagnosticsLevel = 2;
  vtkSmartPointer<vtkPolyData> cloud = fixtures::cloudOf(fixtures::gridPoints(10, 1.0));
  std::string message;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(RunPointCloudStatisticsStage(cloud, p, message)) << message;
  // The whole text is compared, including line order and number format. A grid with step 1 makes
  // this possible: its values are exact, whereas a rounding remainder in the spread would appear
  // in the file.
  EXPECT_EQ(fixtures::readFile(folder.file("grid_AdaptiveParameters.txt")),
    "NormalRadius 2.5\nMaxPlaneDistance 1\nMinCliqueSize 1\nCliqueNeighbourDistance 1\n"
    "MinCellSize 2\nLocalWeightMaxDist 3\n");
  EXPECT_EQ(fixtures::readFile(folder.file("grid_PointCloudStatistics.txt")),
    "Point cloud neighbour point distances: \n Min: 1\n Max: 1\n Average: 1\n Sdev: 0\n"
    " Median: 1\n RMS: 1\n 5% fractile: 1\n 95% fractile: 1\n 99% fractile: 1\n");
  const std::string out = capture.standardText();
  // Each progress line is searched for separately, so their order is not checked.
  EXPECT_NE(out.find("Computing point cloud statistics\n"), std::string::npos);
  EXPECT_NE(out.find("Estimating adaptive parameters\n"), std::string::npos);
}

TEST(PointCloudStatisticsStage, LevelOneWritesNothingAndAdaptiveOffKeepsLengths)
{
  fixtures::TempFolder folder;
  CMRFReconstructionParameters p;
  p.OutputFolder = folder.folder();
  p.BaseName = "grid";
  p.DiagnosticsLevel = 1;
  p.AdaptiveParameters = false;
  vtkSmartPointer<vtkPolyData> cloud = fixtures::cloudOf(fixtures::gridPoints(10, 1.0));
  std::string message;
  kelvora::ScopedOutputCapture capture;
  // With the estimate switched on, this grid would set NormalRadius to 2.5 instead of the default
  // 2.0, so the check below notices if the switch is ignored.
  ASSERT_TRUE(RunPointCloudStatisticsStage(cloud, p, message));
  expectDefaultLengths(p, "adaptive off");
  EXPECT_TRUE(std::filesystem::is_empty(folder.folder()));
}

TEST(PointCloudStatisticsStage, ReadsTheRawFileWhenNoCloudIsGiven)
{
  fixtures::TempFolder folder;
  {
    vtkNew<vtkPolyDataWriter> writer;
    writer->SetInputData(fixtures::cloudOf(fixtures::gridPoints(10, 2.0)));
    writer->SetFileName(folder.file("scan_raw.vtk").c_str());
    // Stops here if the input file was not written, which would otherwise look like a failure of
    // the stage to read it.
    ASSERT_EQ(writer->Write(), 1);
  }
  CMRFReconstructionParameters p;
  p.OutputFolder = folder.folder();
  p.BaseName = "scan";
  p.DiagnosticsLevel = 0;
  // Left null on purpose: the stage then loads the file named by OutputFolder, BaseName and
  // "_raw.vtk", and hands the cloud back through this pointer.
  vtkSmartPointer<vtkPolyData> cloud;
  std::string message;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(RunPointCloudStatisticsStage(cloud, p, message)) << message;
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->GetNumberOfPoints(), 100);
  // The file holds a grid with step 2, so this value can come neither from the default of 1.0 nor
  // from a unit grid.
  EXPECT_NEAR(p.MaxPlaneDistance, 2.0, kTolerance);

  p.BaseName = "missing";
  // A second null pointer is needed because `cloud` is now set, and the stage reads the file only
  // when it is given no cloud.
  vtkSmartPointer<vtkPolyData> none;
  // The record still holds the lengths of the first run, with NormalRadius at 2.5 * 2 = 5. A
  // failed read must keep these and not return to the defaults.
  CMRFReconstructionParameters before = p;
  EXPECT_FALSE(RunPointCloudStatisticsStage(none, p, message));
  EXPECT_EQ(message, "Could not read " + folder.file("missing_raw.vtk") + ": no such file");
  EXPECT_NE(capture.errorText().find(message), std::string::npos);
  EXPECT_DOUBLE_EQ(p.NormalRadius, before.NormalRadius);
}

TEST(PointCloudStatisticsStage, RefusesCloudsWithoutSpacingAndKeepsTheLengths)
{
  // The first two rows have fewer than five points. The third has eight, enough to pass that
  // limit, but all its distances are zero.
  const struct
  {
    const char* label;
    std::vector<std::array<double, 3>> points;
  } cases[] = {
    { "empty", {} },
    { "three points", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } } },
    { "all at one place", std::vector<std::array<double, 3>>(8, { 1.0, 2.0, 3.0 }) },
  };
  for (const auto& c : cases)
  {
    CMRFReconstructionParameters p;
    p.DiagnosticsLevel = 0;
    vtkSmartPointer<vtkPolyData> cloud = fixtures::cloudOf(c.points);
    std::string message;
    kelvora::ScopedOutputCapture capture;
    EXPECT_FALSE(RunPointCloudStatisticsStage(cloud, p, message)) << c.label;
    // Only the presence of a reason is checked here; the wording is covered by the test of the
    // estimate itself.
    EXPECT_FALSE(message.empty()) << c.label;
    expectDefaultLengths(p, c.label);
  }
}

TEST(PointCloudStatisticsStage, UnwritableFileIsReportedButTheStageSucceeds)
{
  fixtures::TempFolder folder;
  CMRFReconstructionParameters p;
  // The subfolder is never created, so opening a file in it fails whatever rights the user has.
  p.OutputFolder = folder.folder() + "no-such-folder/";
  p.BaseName = "grid";
  p.DiagnosticsLevel = 5;
  vtkSmartPointer<vtkPolyData> cloud = fixtures::cloudOf(fixtures::gridPoints(10, 1.0));
  std::string message;
  kelvora::ScopedOutputCapture capture;
  EXPECT_TRUE(RunPointCloudStatisticsStage(cloud, p, message)) << message;
  EXPECT_NE(capture.errorText().find(
              "Could not write to " + p.OutputFolder + "grid_PointCloudStatistics.txt"),
    std::string::npos)
    << capture.errorText();
  // The lengths are set although the files could not be written: the diagnostics are a by-product
  // and do not decide the result.
  EXPECT_NEAR(p.NormalRadius, 2.5, kTolerance);
}

TEST(CloudNoise, MeasuresTheNoiseAcrossASheetAndFindsThinParts)
{
  // Sheets of 10,000 points (spacing 0.005) with their exact normals, with noise of half and of
  // twice the spacing. The nearest points of a noisy point are also those nearest to it across
  // the sheet, so noise beyond the spacing is measured low.
  for (const double sigma : { 0.0025, 0.01 })
  {
    auto sheet = fixtures::withNoise(fixtures::sheet(10000, 1.0, 3), sigma, 4);
    // The estimate uses the active normals, so the array has to be made active first; carrying it
    // under its own name is not enough.
    sheet->GetPointData()->SetNormals(sheet->GetPointData()->GetArray("TrueNormals"));
    const CloudNoise noisy = EstimateCloudNoise(sheet);
    // For 0.0025 the accepted range is 0.002375 to 0.002625, for 0.01 it is 0.0085 to 0.0105. The
    // lower limit is looser for the larger noise, which is measured low.
    EXPECT_GT(noisy.sigma, (sigma < 0.005 ? 0.95 : 0.85) * sigma) << sigma;
    EXPECT_LT(noisy.sigma, 1.05 * sigma) << sigma;
    EXPECT_EQ(noisy.thinShare, 0) << sigma;
    // The estimate looks at 2000 of the 10,000 points, not at each one.
    EXPECT_EQ(noisy.samples, 2000);
  }

  // The bend of a sparse clean sphere is not noise: 1000 points on the unit sphere, whose 47
  // nearest points lie up to 0.05 off each point's tangent plane.
  auto sphere = fixtures::noisySphere(1000, 1.0, 1e-12, 3);
  sphere->GetPointData()->SetNormals(sphere->GetPointData()->GetArray("TrueNormals"));
  // The noise added is only 1e-12, so nearly all that is measured here comes from the curvature.
  EXPECT_LT(EstimateCloudNoise(sphere).sigma, 1e-3);

  // A thin plate: two clean sheets 2.5 spacings apart, the lower one facing down.
  const double below[3] = { 0, 0, -0.0125 };
  // The second sheet's points follow the first's, so the lower sheet starts at index 10000, where
  // the loop below begins.
  auto plate =
    fixtures::joined(fixtures::sheet(10000, 1.0, 3), fixtures::sheet(10000, 1.0, 5), below);
  // This array belongs to the plate, so the loop edits its normals in place.
  vtkDataArray* normals = plate->GetPointData()->GetArray("TrueNormals");
  for (vtkIdType i = 10000; i < plate->GetNumberOfPoints(); ++i)
  {
    normals->SetTuple3(i, 0, 0, -1);
  }
  plate->GetPointData()->SetNormals(normals);
  const CloudNoise thin = EstimateCloudNoise(plate);
  EXPECT_GT(thin.thinShare, 0.9);
  // The other sheet lies 0.0125 away. If its points entered the noise, sigma would be of that
  // order, so they must count towards thinShare only.
  EXPECT_LT(thin.sigma, 1e-12);

  // Without normals there is nothing to measure along.
  const CloudNoise none = EstimateCloudNoise(fixtures::sheet(100, 1.0, 3));
  // Zero samples is what tells "not measured" from "no noise", since sigma is 0 in both cases.
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(none.sigma, 0);
}
