// The whole reconstruction from a point cloud: surface quality, cropping, stage files, the cache
// and the inputs it refuses.
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "SurfaceChecks.h"
#include "TempFolder.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "SurfaceStatistics.h"

#include <gtest/gtest.h>

#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace
{
constexpr double kRadius = 10.0;

/// The settings of the reconstruction command, without stage files.
CMRFReconstructionParameters commandParameters()
{
  return CMRFReconstructionParameters::ForReconstructionCommand(
    static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
}

/// The points of `cloud` with z above `zMin`, one vertex cell each.
vtkSmartPointer<vtkPolyData> above(vtkPolyData* cloud, double zMin)
{
  std::vector<std::array<double, 3>> points;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    if (p[2] > zMin)
    {
      points.push_back({ p[0], p[1], p[2] });
    }
  }
  return fixtures::cloudOf(points);
}

/// Largest distance from a vertex of `surface` to the nearest point of `cloud`.
double farthestFromData(vtkPolyData* surface, vtkPolyData* cloud)
{
  vtkNew<vtkPointLocator> locator;
  locator->SetDataSet(cloud);
  locator->BuildLocator();
  double farthest = 0;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    double q[3];
    cloud->GetPoint(locator->FindClosestPoint(p), q);
    farthest = std::max(farthest, std::sqrt(vtkMath::Distance2BetweenPoints(p, q)));
  }
  return farthest;
}

bool exists(const std::string& path)
{
  return std::filesystem::exists(path);
}
} // namespace

TEST(ReconstructionPipeline, NoisySphereGivesOneClosedManifoldSurfaceOnTheSphere)
{
  const auto sphere = fixtures::noisySphere(4000, kRadius, 0.05, 11);
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.Run(commandParameters(), sphere)) << reconstructor.GetMessage();
  vtkPolyData* cropped = reconstructor.GetCroppedSurface();
  ASSERT_NE(cropped, nullptr);
  ASSERT_GT(cropped->GetNumberOfPolys(), 500);
  std::string manifoldMessage;
  EXPECT_TRUE(CheckManifold(cropped, manifoldMessage)) << manifoldMessage;
  EXPECT_EQ(fixtures::boundaryEdgeCount(cropped), 0);
  EXPECT_EQ(fixtures::componentCount(cropped), 1);

  double sum = 0;
  double largest = 0;
  for (vtkIdType i = 0; i < cropped->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cropped->GetPoint(i, p);
    const double distance = std::abs(vtkMath::Norm(p) - kRadius);
    sum += distance;
    largest = std::max(largest, distance);
  }
  EXPECT_LT(sum / cropped->GetNumberOfPoints(), 0.01 * kRadius);
  EXPECT_LT(largest, 0.04 * kRadius);

  // All four results of the command are there, and the stages were timed and reported.
  EXPECT_NE(reconstructor.GetIsoSurface(), nullptr);
  EXPECT_NE(reconstructor.GetAggressiveCrop(), nullptr);
  EXPECT_GT(reconstructor.GetOrientedCloud()->GetNumberOfPoints(), 3000);
  CMultiTimer::Record record;
  EXPECT_TRUE(CMultiTimer::Instance().Find("Initial distance map", record));
  EXPECT_TRUE(CMultiTimer::Instance().Find("Calculating banded distance", record));
  const std::string out = capture.standardText();
  EXPECT_NE(out.find("*****---- Iteration 1 ----*****"), std::string::npos);
  EXPECT_NE(out.find("System claims space for "), std::string::npos);
  EXPECT_NE(out.find("Limit reached with ("), std::string::npos);
}

TEST(ReconstructionPipeline, CropRemovesTheBalloonAroundAnOpenScan)
{
  // One side of a sphere: the closed iso-surface bridges the open side far from any data.
  const auto hemisphere = above(fixtures::noisySphere(7000, kRadius, 0.05, 12), 0.0);
  const double diagonal = fixtures::boundingBoxDiagonal(hemisphere);
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.Run(commandParameters(), hemisphere)) << reconstructor.GetMessage();
  ASSERT_NE(reconstructor.GetIsoSurface(), nullptr);
  ASSERT_NE(reconstructor.GetCroppedSurface(), nullptr);
  // The closed surface caps the open side about a radius away from any point; the crop keeps only
  // a rim within the covering radius (NormalRadius) and one triangle of the data. On a cloud this
  // sparse that rim is about 4 % of the diagonal; it shrinks with the point spacing.
  EXPECT_GT(farthestFromData(reconstructor.GetIsoSurface(), hemisphere), 0.1 * diagonal);
  EXPECT_GT(reconstructor.GetCroppedSurface()->GetNumberOfPolys(), 500);
  EXPECT_LT(farthestFromData(reconstructor.GetCroppedSurface(), hemisphere), 0.06 * diagonal);
  EXPECT_GT(fixtures::boundaryEdgeCount(reconstructor.GetCroppedSurface()), 0);
}

TEST(ReconstructionPipeline, StageFilesFollowTheDiagnosticsLevelAndTheCacheReusesThem)
{
  const auto sphere = fixtures::noisySphere(3000, kRadius, 0.05, 13);
  fixtures::TempFolder quiet;
  {
    auto p = commandParameters();
    p.OutputFolder = quiet.folder();
    p.BaseName = "quiet";
    CMRFSurfaceReconstructor reconstructor;
    kelvora::ScopedOutputCapture capture;
    ASSERT_TRUE(reconstructor.Run(p, sphere)) << reconstructor.GetMessage();
    EXPECT_TRUE(std::filesystem::is_empty(quiet.folder()));
  }

  fixtures::TempFolder folder;
  auto p = commandParameters();
  p.OutputFolder = folder.folder();
  p.BaseName = "sphere";
  p.DiagnosticsLevel = 3;
  vtkIdType orientedPoints = 0;
  vtkIdType croppedPolys = 0;
  {
    CMRFSurfaceReconstructor reconstructor;
    kelvora::ScopedOutputCapture capture;
    ASSERT_TRUE(reconstructor.Run(p, sphere)) << reconstructor.GetMessage();
    EXPECT_EQ(capture.errorText(), "");
    orientedPoints = reconstructor.GetOrientedCloud()->GetNumberOfPoints();
    croppedPolys = reconstructor.GetCroppedSurface()->GetNumberOfPolys();
  }
  for (const char* suffix :
    { "_normals.vtk", "_Orientednormals.vtk", "_PointCloudStatistics.txt",
      "_AdaptiveParameters.txt", "_initial_distance_field.mhd", "_initial_distance_field.raw",
      "_MRFDistanceField.vti", "_MRFDistanceField.mhd", "_DistanceField_Bounds.txt",
      "_DistanceField_CellSize.txt", "_DistanceField_Timings.txt", "_DistanceField_Bounds_it0.vtk",
      "_DistanceField_Bounds_it1.txt", "_DistanceField_Dimensions_it1.txt",
      "_DistanceField_Spacing_it1.txt", "_DistanceField_VoxelSize_it1.vtk", "_Diagnostics_it0.txt",
      "_Diagnostics_it1.txt", "_MRFSurface.vtk", "_MRFSurface_marked.vtk",
      "_MRFSurface_cropped.vtk", "_MRFSurface_Aggresive_cropped.vtk" })
  {
    EXPECT_TRUE(exists(folder.file(std::string("sphere") + suffix))) << suffix;
  }
  // Nothing is left behind from the safe writes.
  for (const auto& entry : std::filesystem::directory_iterator(folder.folder()))
  {
    EXPECT_EQ(entry.path().filename().string().rfind("sphere", 0), 0u) << entry.path();
  }

  // Without the input, with the cache: every stage is read back from its file.
  p.CacheTag = "again";
  p.AdaptiveParameters = false;
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.Run(p, nullptr)) << reconstructor.GetMessage();
  EXPECT_EQ(capture.standardText().find("Estimating normals"), std::string::npos);
  EXPECT_EQ(capture.standardText().find("Computing initial distance map"), std::string::npos);
  ASSERT_NE(reconstructor.GetOrientedCloud(), nullptr);
  EXPECT_EQ(reconstructor.GetOrientedCloud()->GetNumberOfPoints(), orientedPoints);
  ASSERT_NE(reconstructor.GetCroppedSurface(), nullptr);
  EXPECT_EQ(reconstructor.GetCroppedSurface()->GetNumberOfPolys(), croppedPolys);
}

TEST(ReconstructionPipeline, AFirstRefinementBeyondMaxVoxelsKeepsTheInitialField)
{
  const auto sphere = fixtures::noisySphere(3000, kRadius, 0.05, 14);
  auto p = commandParameters();
  p.MaxVoxels = 1000;
  p.ExtractSurface = false;
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.Run(p, sphere)) << reconstructor.GetMessage();
  ASSERT_NE(reconstructor.GetDistanceField(), nullptr);
  double bounds[6];
  reconstructor.GetOrientedCloud()->GetBounds(bounds);
  const double shortest =
    std::min({ bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4] });
  EXPECT_NEAR(reconstructor.GetDistanceField()->GetSpacing()[0], shortest / 8, 1e-9);
  EXPECT_NE(capture.standardText().find(" max volume size reached"), std::string::npos);
  EXPECT_EQ(reconstructor.GetIsoSurface(), nullptr);
}

// The initial field of a flat cloud is as coarse along the cloud's length as that of a compact
// one, so that the refinement levels shape a thin plate instead of the initial smoothing.
TEST(ReconstructionPipeline, AFlatCloudStartsFromAGridCoarseAlongItsLength)
{
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    bool flat;
  } cases[] = {
    { "sphere", fixtures::noisySphere(3000, kRadius, 0.05, 15), false },
    { "plate", fixtures::thinPlate(3000, 3.5, 16), true },
  };
  for (const auto& c : cases)
  {
    auto p = commandParameters();
    p.MaxVoxels = 10;
    p.ExtractSurface = false;
    CMRFSurfaceReconstructor reconstructor;
    kelvora::ScopedOutputCapture capture;
    ASSERT_TRUE(reconstructor.Run(p, c.cloud)) << c.label << ": " << reconstructor.GetMessage();
    double b[6];
    reconstructor.GetOrientedCloud()->GetBounds(b);
    const double sides[3] = { b[1] - b[0], b[3] - b[2], b[5] - b[4] };
    const double shortest = *std::min_element(sides, sides + 3);
    const double longest = *std::max_element(sides, sides + 3);
    const double h = reconstructor.GetDistanceField()->GetSpacing()[0];
    if (c.flat)
    {
      // At most 32 voxels along the length, and a whole number of voxels across the thickness.
      EXPECT_GE(h, longest / 32) << c.label;
      EXPECT_NEAR(shortest / h, std::round(shortest / h), 1e-9) << c.label;
    }
    else
    {
      EXPECT_NEAR(h, shortest / 8, 1e-9) << c.label;
    }
  }
}

TEST(ReconstructionPipeline, RefusedInputsFailWithAReason)
{
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> cloud;
    std::string folder;
    const char* expected;
  };
  const std::vector<Case> cases = {
    { "empty cloud", fixtures::cloudOf({}), "", "has 0 points" },
    { "three points", fixtures::cloudOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }), "",
      "has 3 points" },
    { "missing output folder", fixtures::noisySphere(500, kRadius, 0.05, 15),
      "/nonexistent-kelvora-folder/", "does not exist" },
  };
  for (const Case& c : cases)
  {
    auto p = commandParameters();
    p.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithGoodNormals));
    p.AdaptiveParameters = false;
    if (!c.folder.empty())
    {
      p.OutputFolder = c.folder;
      p.DiagnosticsLevel = 1;
    }
    CMRFSurfaceReconstructor reconstructor;
    kelvora::ScopedOutputCapture capture;
    EXPECT_FALSE(reconstructor.Run(p, c.cloud)) << c.name;
    EXPECT_NE(reconstructor.GetMessage().find(c.expected), std::string::npos)
      << c.name << ": " << reconstructor.GetMessage();
    EXPECT_NE(capture.errorText().find(reconstructor.GetMessage()), std::string::npos) << c.name;
    EXPECT_EQ(reconstructor.GetCroppedSurface(), nullptr) << c.name;
  }
}

TEST(ReconstructionPipeline, AFieldWithoutASignChangeFailsNamingTheLikelyCause)
{
  // Unsigned distances (all of one sign) stand for a field whose normals all point one way.
  auto sphere = fixtures::noisySphere(2000, kRadius, 0.05, 16);
  sphere->GetPointData()->SetNormals(sphere->GetPointData()->GetArray("TrueNormals"));
  auto p = commandParameters();
  p.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithGoodNormals));
  p.DistanceMode = 6;
  p.MaxVoxels = 1000;
  CMRFSurfaceReconstructor reconstructor;
  kelvora::ScopedOutputCapture capture;
  EXPECT_FALSE(reconstructor.Run(p, sphere));
  EXPECT_NE(reconstructor.GetMessage().find("normals of the cloud may all point one way"),
    std::string::npos)
    << reconstructor.GetMessage();
  EXPECT_EQ(reconstructor.GetIsoSurface(), nullptr);
}
