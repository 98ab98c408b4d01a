// The normals-only path of the reconstructor: adaptive lengths, PCA normals, orientation, files.
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "TempFolder.h"

#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>

#include <filesystem>
#include <sstream>

namespace
{
/// Share of the cloud's normals that point away from the origin.
double outwardShare(vtkPolyData* cloud)
{
  // The cloud must carry normals and at least one point; neither is checked here. With no points
  // the return below divides 0.0 by 0, which is not a number, and the comparisons in the tests
  // then fail.
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  int outward = 0;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    // The position itself serves as the outward direction, so the result has meaning just for
    // shapes around the origin. For p = (0, 0, 10) a normal of (0, 0, -1) gives -10 and counts as
    // inward; a normal at a right angle gives 0 and counts as inward too.
    outward += vtkMath::Dot(p, normals->GetTuple3(i)) > 0 ? 1 : 0;
  }
  // The cast keeps this from being an integer division: 3 outward normals of 4 give 0.75 instead
  // of 0.
  return static_cast<double>(outward) / cloud->GetNumberOfPoints();
}

// Common starting point of the tests, which then override single fields. Diagnostics level 0
// writes none of the stage files, so the folder may stay empty; a test that looks for files passes
// a folder and raises the level. The base name becomes the prefix of those files, as in
// sphere_normals.vtk.
CMRFReconstructionParameters normalsOnlyParameters(const std::string& folder = std::string())
{
  CMRFReconstructionParameters p;
  p.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithApproximateNormals));
  p.DiagnosticsLevel = 0;
  p.OutputFolder = folder;
  p.BaseName = "sphere";
  return p;
}
} // namespace

TEST(SurfaceReconstructorNormals, AdaptiveLengthsGiveOneConsistentlyOrientedSphere)
{
  const auto sphere = fixtures::noisySphere(4000, 10.0, 0.05, 3);
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  // The capture has to exist before the run, because the log is read back from it further down.
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.RunNormalsOnly(normalsOnlyParameters(), sphere, message)) << message;
  vtkPolyData* oriented = reconstructor.GetOrientedCloud();
  // These two checks are fatal ones because outwardShare dereferences both the cloud and its
  // normals.
  ASSERT_NE(oriented, nullptr);
  ASSERT_NE(oriented->GetPointData()->GetNormals(), nullptr);
  // The normals stage may drop points, so this is a lower bound, 90 percent of the 4000 put in,
  // and not an equality.
  EXPECT_GT(oriented->GetNumberOfPoints(), 3600);
  // Without a reference each clique's normals end up pointing towards its centre of curvature.
  EXPECT_LT(outwardShare(oriented), 0.02);
  // The lengths were measured on the cloud, not left at their defaults.
  EXPECT_LT(reconstructor.GetParameters().NormalRadius, 2.0);
  EXPECT_EQ(reconstructor.GetParameters().MinCliqueSize, 40);
  // A normals-only run stops before any surface is made.
  EXPECT_EQ(reconstructor.GetIsoSurface(), nullptr);
  // The log names the input type and says that the input's normals (it has none) take no part.
  const std::string log = capture.standardText();
  EXPECT_NE(
    log.find("Estimating normals with input data type 1 (points with approximate normals)\n"),
    std::string::npos)
    << log;
  EXPECT_NE(
    log.find("Input data normals are not used in the voting scheme: the input has no normals\n"),
    std::string::npos)
    << log;
  EXPECT_EQ(log.find("Using input data normals"), std::string::npos) << log;
}

TEST(SurfaceReconstructorNormals, NoiseAsLargeAsTheSpacingFailsWithAHintThatWorks)
{
  // The adaptive lengths follow the noise: every clique stays below the minimum size.
  const auto sphere = fixtures::noisySphere(4000, 10.0, 0.6, 3);
  // The spacing here is about sqrt(4 * pi * 10^2 / 4000) = 0.56, so a noise of 0.6 is as large as
  // the distance between neighbouring points.
  kelvora::ScopedOutputCapture capture;
  CMRFReconstructionParameters p = normalsOnlyParameters();
  std::string message;
  CMRFSurfaceReconstructor adaptive;
  ASSERT_FALSE(adaptive.RunNormalsOnly(p, sphere, message));
  // The text is searched for as a fragment, so the message may go on after it.
  EXPECT_NE(message.find("Less than 5 points in oriented normals cloud (the cloud is probably "
                         "noisy for its point spacing: try a fixed number of points per normal"),
    std::string::npos)
    << message;

  // What the message suggests keeps most of the sphere, oriented.
  p.UseNearestNeighbours = true;
  // The same parameter object is used again with just these two fields changed, so the success
  // below is due to them. A second reconstructor keeps the failed run's state out of it.
  p.NumberOfNormalNeighbours = 80;
  CMRFSurfaceReconstructor nearest;
  ASSERT_TRUE(nearest.RunNormalsOnly(p, sphere, message)) << message;
  EXPECT_GT(nearest.GetOrientedCloud()->GetNumberOfPoints(), 2000);
  EXPECT_LT(outwardShare(nearest.GetOrientedCloud()), 0.02);
}

TEST(SurfaceReconstructorNormals, AdaptiveNormalsReplaceOnlyMeasuredLengthsThatLosePoints)
{
  CMRFReconstructionParameters p = normalsOnlyParameters();
  p.AdaptiveNormals = true;
  std::string message;
  {
    // The cloud that fails above keeps nearly all its points, consistently oriented.
    kelvora::ScopedOutputCapture capture;
    CMRFSurfaceReconstructor noisy;
    ASSERT_TRUE(noisy.RunNormalsOnly(p, fixtures::noisySphere(4000, 10.0, 0.6, 3), message))
      << message;
    // This is the same input that fails with the default parameters; the bound asks for 97.5
    // percent of its 4000 points.
    EXPECT_GT(noisy.GetOrientedCloud()->GetNumberOfPoints(), 3900);
    EXPECT_LT(outwardShare(noisy.GetOrientedCloud()), 0.005);
    EXPECT_NE(
      capture.standardText().find("The normals at the measured lengths kept "), std::string::npos)
      << capture.standardText();
  }
  // A sound cloud keeps the result of its measured lengths, point for point and normal for
  // normal.
  const auto sound = fixtures::noisySphere(4000, 10.0, 0.05, 3);
  // The capture inside the block above has ended by now, so this one holds nothing of the noisy
  // run, whose log would spoil the search below.
  kelvora::ScopedOutputCapture capture;
  CMRFSurfaceReconstructor allowed;
  ASSERT_TRUE(allowed.RunNormalsOnly(p, sound, message)) << message;
  // Read before the plain run starts, so the text comes from the run that was allowed to use
  // adaptive normals.
  EXPECT_EQ(capture.standardText().find("sized to the cloud's noise"), std::string::npos);
  p.AdaptiveNormals = false;
  CMRFSurfaceReconstructor plain;
  ASSERT_TRUE(plain.RunNormalsOnly(p, sound, message)) << message;
  vtkPolyData* a = allowed.GetOrientedCloud();
  vtkPolyData* b = plain.GetOrientedCloud();
  // Fatal, since the loop indexes both clouds with the same i.
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    // A squared distance of exactly 0 means identical coordinates; no tolerance is wanted, because
    // both runs should take the same path.
    ASSERT_EQ(vtkMath::Distance2BetweenPoints(a->GetPoint(i), b->GetPoint(i)), 0) << i;
    double na[3], nb[3];
    a->GetPointData()->GetNormals()->GetTuple(i, na);
    b->GetPointData()->GetNormals()->GetTuple(i, nb);
    ASSERT_EQ(vtkMath::Distance2BetweenPoints(na, nb), 0) << i;
  }
}

TEST(SurfaceReconstructorNormals, GoodNormalsAreOrientedOnACopy)
{
  // Input normals all pointing inwards but one half flipped; orientation without PCA makes them
  // consistent and must not touch the caller's array.
  auto sphere = fixtures::noisySphere(2000, 10.0, 0.0, 5);
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  normals->DeepCopy(sphere->GetPointData()->GetArray("TrueNormals"));
  // Every second normal is negated, which leaves 1000 of the 2000 pointing each way and a share
  // near 0.5 unless the orientation does its work.
  for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); i += 2)
  {
    double* n = normals->GetTuple3(i);
    normals->SetTuple3(i, -n[0], -n[1], -n[2]);
  }
  // The cloud holds this very array, not a copy, so a write by the reconstructor to its input
  // would show up in `normals`.
  sphere->GetPointData()->SetNormals(normals);
  vtkNew<vtkDoubleArray> before;
  // A deep copy is needed as the snapshot; a shared array would change along with the original and
  // the comparison could not fail.
  before->DeepCopy(normals);

  CMRFReconstructionParameters p = normalsOnlyParameters();
  p.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithGoodNormals));
  p.OrientNormals = true;
  // With no reference the overall direction is left open, which is why the check below accepts
  // nearly all outward or nearly all inward, but no mixture.
  p.UseInputNormalsAsReference = false;
  CMRFSurfaceReconstructor reconstructor;
  std::string message;
  kelvora::ScopedOutputCapture capture;
  ASSERT_TRUE(reconstructor.RunNormalsOnly(p, sphere, message)) << message;
  const double share = outwardShare(reconstructor.GetOrientedCloud());
  EXPECT_TRUE(share < 0.01 || share > 0.99) << share;
  int changed = 0;
  for (vtkIdType i = 0; i < normals->GetNumberOfValues(); ++i)
  {
    // Counts single components, 3 for each of the 2000 normals, so a change to one coordinate is
    // enough to be noticed.
    changed += normals->GetValue(i) != before->GetValue(i) ? 1 : 0;
  }
  EXPECT_EQ(changed, 0);
}

TEST(SurfaceReconstructorNormals, GoodNormalsPointingOutOfTheObjectAreReversed)
{
  // The reconstruction needs normals pointing into the object; given ones that point out (as
  // most tools write them) are reversed, on a copy, and the log says so. Inward ones, and those
  // of a flat open sheet, stay exactly as given.
  auto sphere = fixtures::noisySphere(2000, 10.0, 0.0, 5);
  // Copies of their own: setting the normals replaces the array that was the normals before.
  vtkNew<vtkDoubleArray> outward;
  outward->DeepCopy(sphere->GetPointData()->GetArray("TrueNormals"));
  vtkNew<vtkDoubleArray> inward;
  // InsertNextTuple3 needs the component count set beforehand; the array above takes its count
  // from the deep copy.
  inward->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < outward->GetNumberOfTuples(); ++i)
  {
    const double* n = outward->GetTuple3(i);
    inward->InsertNextTuple3(-n[0], -n[1], -n[2]);
  }
  auto sheet = fixtures::cloudOf(fixtures::gridPoints(30, 0.1));
  vtkNew<vtkDoubleArray> up;
  up->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < sheet->GetNumberOfPoints(); ++i)
  {
    up->InsertNextTuple3(0, 0, 1);
  }
  sheet->GetPointData()->SetNormals(up);
  const struct
  {
    vtkSmartPointer<vtkPolyData> cloud;
    vtkDataArray* normals;
    bool reversed;
  } cases[] = { { sphere, outward.Get(), true }, { sphere, inward.Get(), false },
    { sheet, up.Get(), false } };
  for (const auto& c : cases)
  {
    // The first two cases share one sphere, so the normals are set anew on each pass and no case
    // depends on what the one before it left attached.
    c.cloud->GetPointData()->SetNormals(c.normals);
    CMRFReconstructionParameters p = normalsOnlyParameters();
    p.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithGoodNormals));
    p.ReverseOutwardNormals = true;
    CMRFSurfaceReconstructor reconstructor;
    std::string message;
    kelvora::ScopedOutputCapture capture;
    ASSERT_TRUE(reconstructor.RunNormalsOnly(p, c.cloud, message)) << message;
    vtkDataArray* used = reconstructor.GetOrientedCloud()->GetPointData()->GetNormals();
    // Given normals are expected back one for one, with no points dropped; the loop below relies
    // on the equal counts.
    ASSERT_EQ(used->GetNumberOfTuples(), c.normals->GetNumberOfTuples());
    const double sign = c.reversed ? -1 : 1;
    for (vtkIdType i = 0; i < used->GetNumberOfTuples(); ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        // Exact equality works for the reversed case as well, since changing the sign of a
        // floating-point number does not round: 0.6 becomes exactly -0.6.
        ASSERT_EQ(used->GetComponent(i, k), sign * c.normals->GetComponent(i, k)) << i;
      }
    }
    // Checks both directions: the note must appear when normals were reversed and be absent when
    // they were kept.
    EXPECT_EQ(capture.standardText().find("normals point out of the object") != std::string::npos,
      c.reversed);
  }
  // The caller's array is left alone.
  EXPECT_GT(vtkMath::Dot(sphere->GetPoint(0), outward->GetTuple3(0)), 0);
}

TEST(SurfaceReconstructorNormals, StageFilesFollowTheDiagnosticsLevel)
{
  const auto sphere = fixtures::noisySphere(1500, 10.0, 0.05, 9);
  const struct
  {
    int level;
    bool pcaFile;
    bool orientedFile;
    bool statisticsFiles;
  } cases[] = { { 0, false, false, false }, { 1, false, false, false }, { 2, false, true, true },
    { 3, true, true, true } };
  for (const auto& c : cases)
  {
    // A new folder for each level, so that files written at one level cannot be mistaken for the
    // output of another.
    fixtures::TempFolder folder;
    CMRFReconstructionParameters p = normalsOnlyParameters(folder.folder());
    p.DiagnosticsLevel = c.level;
    CMRFSurfaceReconstructor reconstructor;
    std::string message;
    kelvora::ScopedOutputCapture capture;
    ASSERT_TRUE(reconstructor.RunNormalsOnly(p, sphere, message)) << message;
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::exists(folder.file("sphere_normals.vtk")), c.pcaFile) << c.level;
    EXPECT_EQ(fs::exists(folder.file("sphere_Orientednormals.vtk")), c.orientedFile) << c.level;
    EXPECT_EQ(fs::exists(folder.file("sphere_AdaptiveParameters.txt")), c.statisticsFiles)
      << c.level;
    EXPECT_EQ(fs::exists(folder.file("sphere_PointCloudStatistics.txt")), c.statisticsFiles)
      << c.level;
  }
}

TEST(SurfaceReconstructorNormals, CachedOrientedCloudIsLoaded)
{
  fixtures::TempFolder folder;
  const auto sphere = fixtures::noisySphere(1500, 10.0, 0.05, 11);
  CMRFReconstructionParameters p = normalsOnlyParameters(folder.folder());
  // Level 2 is the lowest in the table of the stage files test at which the oriented cloud is
  // written, and the second run needs that file.
  p.DiagnosticsLevel = 2;
  std::string message;
  kelvora::ScopedOutputCapture capture;
  CMRFSurfaceReconstructor first;
  ASSERT_TRUE(first.RunNormalsOnly(p, sphere, message)) << message;

  // Folder and base name stay the same as in the first run; the tag is set only now, after the
  // file has been written.
  p.CacheTag = "cached";
  CMRFSurfaceReconstructor second;
  // An empty cloud would fail the normals stage; the cached file stands in for it.
  p.AdaptiveParameters = false;
  // Adaptive lengths are off because measuring an empty cloud fails before the normals stage is
  // reached. With no input points, whatever the result holds must come from the file.
  ASSERT_TRUE(second.RunNormalsOnly(p, fixtures::cloudOf({}), message)) << message;
  ASSERT_NE(second.GetOrientedCloud(), nullptr);
  EXPECT_EQ(
    second.GetOrientedCloud()->GetNumberOfPoints(), first.GetOrientedCloud()->GetNumberOfPoints());
}

TEST(SurfaceReconstructorNormals, FailuresNameTheStageAndKeepNoResult)
{
  // The message start tells which stage gave up. With adaptive lengths an empty or absent cloud
  // fails while being measured; without them the empty cloud gets as far as the normals. The last
  // two cases have a sound cloud that can be measured, and fail later over the input type or the
  // absent normals.
  const struct
  {
    const char* label;
    vtkSmartPointer<vtkPolyData> cloud;
    bool adaptive;
    int inputType;
    const char* messageStart;
  } cases[] = {
    { "empty cloud, adaptive", fixtures::cloudOf({}), true, 1,
      "Could not calculate input statistics" },
    { "no cloud and no raw file", nullptr, true, 1, "Could not calculate input statistics" },
    { "empty cloud, manual", fixtures::cloudOf({}), false, 1, "Could not calculate normals" },
    { "four points, manual",
      fixtures::cloudOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } }), false, 0,
      "Could not calculate normals" },
    { "unknown input type", fixtures::noisySphere(500, 10.0, 0.0, 1), true, 7,
      "Could not calculate normals" },
    { "good normals that are missing", fixtures::noisySphere(500, 10.0, 0.0, 1), true, 2,
      "Could not calculate normals" },
  };
  for (const auto& c : cases)
  {
    // The folder starts out fresh for each case, which gives the case without a cloud no raw file
    // to fall back on.
    fixtures::TempFolder folder;
    CMRFReconstructionParameters p = normalsOnlyParameters(folder.folder());
    p.AdaptiveParameters = c.adaptive;
    p.SetInputType(c.inputType);
    CMRFSurfaceReconstructor reconstructor;
    std::string message;
    kelvora::ScopedOutputCapture capture;
    EXPECT_FALSE(reconstructor.RunNormalsOnly(p, c.cloud, message)) << c.label;
    // rfind with position 0 can match at the very beginning only, which makes this a prefix test;
    // the rest of the message is free and is printed on failure.
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.label << ": " << message;
    EXPECT_EQ(reconstructor.GetOrientedCloud(), nullptr) << c.label;
  }
}
