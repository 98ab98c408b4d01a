// Landmark fits by quaternions and the constrained ICP: known motions are recovered, stages and
// switches follow their rules, degenerate input stays defined.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "RegistrationFixtures.h"
#include "vtkConstrainedICPTransform.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkLandmarkTransformDirectQuart.h"

#include <vtkLandmarkTransform.h>
#include <vtkSMPTools.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace
{
constexpr double kTolerance = 1e-9;

vtkSmartPointer<vtkPoints> pointsOf(std::initializer_list<std::array<double, 3>> list)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToDouble();
  for (const auto& p : list)
  {
    points->InsertNextPoint(p.data());
  }
  return points;
}

vtkSmartPointer<vtkPoints> transformed(vtkPoints* points, vtkLinearTransform* transform)
{
  auto result = vtkSmartPointer<vtkPoints>::New();
  result->SetDataTypeToDouble();
  transform->TransformPoints(points, result);
  return result;
}

vtkSmartPointer<vtkPoints> sixPoints()
{
  return pointsOf(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 2, 0 }, { 0, 0, 3 }, { 1, 1, 1 }, { -1, 0.5, 2 } });
}

double maximumDifference(vtkMatrix4x4* a, vtkMatrix4x4* b)
{
  double difference = 0;
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      difference = std::max(difference, std::abs(a->GetElement(i, j) - b->GetElement(i, j)));
    }
  }
  return difference;
}

// ---- landmark transform ----------------------------------------------------------------------

TEST(LandmarkTransformDirectQuart, RecoversKnownTransformsOfEachMode)
{
  const double axis[3] = { 1, 1, 0 };
  const double shift[3] = { 0.5, -2, 3 };
  auto rigid = fixtures::rigidMotion(30, axis, shift);
  auto similarity = fixtures::rigidMotion(-75, axis, shift);
  similarity->Scale(2, 2, 2);
  vtkNew<vtkTransform> affine;
  const double affineElements[16] = { 1, 0.2, 0.1, 1, 0.3, 2, 0, -1, 0, 0.4, 0.5, 2, 0, 0, 0, 1 };
  affine->SetMatrix(affineElements);
  struct Case
  {
    const char* name;
    int mode;
    vtkLinearTransform* truth;
  };
  const Case cases[] = { { "rigid", 6, rigid }, { "similarity", 7, similarity },
    { "affine", 12, affine } };
  for (const Case& c : cases)
  {
    vtkNew<vtkLandmarkTransformDirectQuart> fit;
    fit->SetMode(c.mode);
    fit->SetSourceLandmarks(sixPoints());
    fit->SetTargetLandmarks(transformed(sixPoints(), c.truth));
    fit->Update();
    EXPECT_LT(maximumDifference(fit->GetMatrix(), c.truth->GetMatrix()), 1e-9) << c.name;
  }
}

TEST(LandmarkTransformDirectQuart, RigidFitIsARotationAndSimilarityFindsTheScale)
{
  auto source = sixPoints();
  vtkNew<vtkTransform> scaled;
  scaled->Translate(1, 2, 3);
  scaled->Scale(2, 2, 2);
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetSourceLandmarks(source);
  fit->SetTargetLandmarks(transformed(source, scaled));
  fit->Update();
  EXPECT_NEAR(fit->GetMatrix()->GetElement(0, 0), 2, kTolerance);
  fit->SetMode(6);
  fit->Update();
  EXPECT_NEAR(fit->GetMatrix()->Determinant(), 1, kTolerance);
  const double* q = fit->GetQuaternion();
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, kTolerance);
}

TEST(LandmarkTransformDirectQuart, OneAndTwoLandmarks)
{
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetSourceLandmarks(pointsOf({ { 1, 1, 1 } }));
  fit->SetTargetLandmarks(pointsOf({ { 2, 3, 4 } }));
  fit->Update();
  EXPECT_EQ(fit->GetMatrix()->GetElement(0, 3), 1);
  EXPECT_EQ(fit->GetMatrix()->GetElement(2, 3), 3);
  EXPECT_EQ(fit->GetQuaternion()[3], 0) << "one landmark leaves the quaternion alone";

  // Two pairs: the source vector turns onto the target vector, centroid onto centroid.
  fit->SetMode(6);
  fit->SetSourceLandmarks(pointsOf({ { 0, 0, 0 }, { 1, 0, 0 } }));
  fit->SetTargetLandmarks(pointsOf({ { 5, 5, 5 }, { 5, 6, 5 } }));
  fit->Update();
  double mid[3] = { 0.5, 0, 0 }, movedMid[3], tip[3] = { 1, 0, 0 }, movedTip[3];
  fit->TransformPoint(mid, movedMid);
  fit->TransformPoint(tip, movedTip);
  EXPECT_NEAR(movedMid[1], 5.5, kTolerance);
  EXPECT_NEAR(movedTip[1], 6, kTolerance);

  // Opposite vectors: a half turn about an axis perpendicular to the source vector.
  fit->SetTargetLandmarks(pointsOf({ { 1, 0, 0 }, { 0, 0, 0 } }));
  fit->Update();
  EXPECT_NEAR(fit->GetQuaternion()[3], 0, kTolerance);
  EXPECT_NEAR(fit->GetQuaternion()[0], 0, kTolerance);
  EXPECT_NEAR(fit->GetMatrix()->GetElement(0, 0), -1, kTolerance);
}

TEST(LandmarkTransformDirectQuart, DegenerateInputGivesAFiniteResult)
{
  struct Case
  {
    const char* name;
    int mode;
    vtkSmartPointer<vtkPoints> source;
    vtkSmartPointer<vtkPoints> target;
  };
  const Case cases[] = {
    { "coincident sources", 7, pointsOf({ { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }),
      pointsOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }) },
    { "coincident first pair", 6, pointsOf({ { 1, 1, 1 }, { 1, 1, 1 } }),
      pointsOf({ { 0, 0, 0 }, { 1, 0, 0 } }) },
    { "collinear", 6, pointsOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } }),
      pointsOf({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 } }) },
    { "coplanar affine", 12, pointsOf({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } }),
      pointsOf({ { 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 }, { 1, 1, 1 } }) },
  };
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  for (const Case& c : cases)
  {
    vtkNew<vtkLandmarkTransformDirectQuart> fit;
    fit->SetMode(c.mode);
    fit->SetSourceLandmarks(c.source);
    fit->SetTargetLandmarks(c.target);
    fit->Update();
    for (int i = 0; i < 4; ++i)
    {
      for (int j = 0; j < 4; ++j)
      {
        EXPECT_TRUE(std::isfinite(fit->GetMatrix()->GetElement(i, j))) << c.name;
      }
    }
  }
  // Collinear points still land on the target line.
  vtkNew<vtkLandmarkTransformDirectQuart> line;
  line->SetMode(6);
  line->SetSourceLandmarks(cases[2].source);
  line->SetTargetLandmarks(cases[2].target);
  line->Update();
  double end[3] = { 2, 0, 0 }, movedEnd[3];
  line->TransformPoint(end, movedEnd);
  EXPECT_NEAR(movedEnd[1], 2, 1e-9);
}

TEST(LandmarkTransformDirectQuart, MismatchedCountsAndUnknownModes)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkLandmarkTransformDirectQuart> fit;
  fit->SetSourceLandmarks(pointsOf({ { 0, 0, 0 }, { 1, 0, 0 } }));
  fit->SetTargetLandmarks(pointsOf({ { 0, 0, 0 } }));
  fit->Update();
  EXPECT_NE(
    console.errorText().find("Source and Target Landmarks contain a different number of points"),
    std::string::npos);
  EXPECT_EQ(fit->GetMatrix()->GetElement(0, 0), 1);

  fit->SetMode(9);
  std::ostringstream printed;
  fit->Print(printed);
  EXPECT_NE(printed.str().find("Mode: Unrecognized"), std::string::npos);
  vtkNew<vtkTransform> scaled;
  scaled->Scale(3, 3, 3);
  fit->SetSourceLandmarks(sixPoints());
  fit->SetTargetLandmarks(transformed(sixPoints(), scaled));
  fit->Update();
  EXPECT_NEAR(fit->GetMatrix()->GetElement(1, 1), 3, kTolerance) << "solves as similarity";
}

// ---- constrained ICP -------------------------------------------------------------------------

vtkSmartPointer<vtkMatrix4x4> combined(vtkMatrix4x4* found, vtkTransform* applied)
{
  auto product = vtkSmartPointer<vtkMatrix4x4>::New();
  vtkMatrix4x4::Multiply4x4(found, applied->GetMatrix(), product);
  return product;
}

struct Scan
{
  vtkSmartPointer<vtkPolyData> model;
  vtkSmartPointer<vtkPolyData> scan;
  vtkSmartPointer<vtkTransform> applied;
  double diagonal = 0;
};

/// The model, and a scan of the same shape sampled differently and moved by 12 degrees about an
/// oblique axis and 5 % of the model's diagonal.
Scan movedScan(double keptFraction = 1.0)
{
  Scan result;
  result.model = fixtures::bumpyBlob(80);
  result.diagonal = result.model->GetLength();
  const double axis[3] = { 1, 2, 3 };
  const double direction[3] = { 0.6, -0.48, 0.64 }; // unit length
  const double shift[3] = { 0.05 * result.diagonal * direction[0],
    0.05 * result.diagonal * direction[1], 0.05 * result.diagonal * direction[2] };
  result.applied = fixtures::rigidMotion(12, axis, shift);
  auto scan = fixtures::bumpyBlob(45);
  if (keptFraction < 1.0)
  {
    // Cut away the points with the largest x: keep the given fraction of them.
    std::vector<double> xs;
    for (vtkIdType i = 0; i < scan->GetNumberOfPoints(); ++i)
    {
      xs.push_back(scan->GetPoint(i)[0]);
    }
    std::sort(xs.begin(), xs.end());
    const double limit =
      xs[static_cast<std::size_t>(keptFraction * static_cast<double>(xs.size()))];
    vtkNew<vtkPoints> kept;
    for (vtkIdType i = 0; i < scan->GetNumberOfPoints(); ++i)
    {
      if (scan->GetPoint(i)[0] < limit)
      {
        kept->InsertNextPoint(scan->GetPoint(i));
      }
    }
    scan = vtkSmartPointer<vtkPolyData>::New();
    scan->SetPoints(kept);
  }
  result.scan = fixtures::moved(scan, result.applied);
  return result;
}

/// ICP settings for an accurate fit: iterative closest points turn the last degree slowly, so
/// the run goes on until the samples move less than 1e-5 of the model's size per iteration.
vtkSmartPointer<vtkConstrainedICPTransform> registration(
  vtkPolyData* scan, vtkPolyData* model, bool verbose = false)
{
  constexpr double kRelativeMovement = 1e-5;
  constexpr int kIterations = 300;
  auto icp = vtkSmartPointer<vtkConstrainedICPTransform>::New();
  icp->SetVerbose(verbose);
  icp->SetSource(scan);
  icp->SetTarget(model);
  icp->CheckMeanDistanceOn();
  icp->SetMaximumMeanDistance(kRelativeMovement * model->GetLength());
  icp->SetMaximumNumberOfIterations(kIterations);
  icp->SetMaximumNumberOfLandmarks(1000);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->Update();
  return icp;
}

TEST(ConstrainedICPTransform, RecoversAnObliqueMotionOfAScan)
{
  for (double kept : { 1.0, 0.7 })
  {
    Scan data = movedScan(kept);
    auto icp = registration(data.scan, data.model);
    double degrees = 0, translation = 0;
    fixtures::rigidError(combined(icp->GetMatrix(), data.applied), degrees, translation);
    EXPECT_LT(degrees, 0.5) << "kept " << kept;
    EXPECT_LT(translation, 0.005 * data.diagonal) << "kept " << kept;
  }
}

TEST(ConstrainedICPTransform, OneAndSeveralThreadsGiveTheSameMatrix)
{
  Scan data = movedScan();
  vtkNew<vtkMatrix4x4> sequential, threaded;
  vtkSMPTools::LocalScope(vtkSMPTools::Config{ 1, "Sequential", false },
    [&]() { sequential->DeepCopy(registration(data.scan, data.model)->GetMatrix()); });
  ASSERT_TRUE(vtkSMPTools::SetBackend("STDThread"));
  vtkSMPTools::LocalScope(vtkSMPTools::Config{ 4, "STDThread", false },
    [&]() { threaded->DeepCopy(registration(data.scan, data.model)->GetMatrix()); });
  vtkSMPTools::SetBackend("TBB");
  EXPECT_EQ(maximumDifference(sequential, threaded), 0.0);
}

/// Matched samples ("Points: ") and skipped border matches ("Borderpoints: ") of every iteration,
/// from the verbose diagnostics.
struct IterationLine
{
  int used = 0;
  int border = 0;
};

std::map<int, IterationLine> iterationLines(const std::string& out)
{
  std::map<int, IterationLine> lines;
  const std::regex pattern("# ([0-9]+) Points: ([0-9]+) Borderpoints: ([0-9]+) ");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern);
       it != std::sregex_iterator(); ++it)
  {
    lines[std::stoi((*it)[1])] = { std::stoi((*it)[2]), std::stoi((*it)[3]) };
  }
  return lines;
}

TEST(ConstrainedICPTransform, StagesGrowAndPointToPointSwitchesOnce)
{
  // 1000 source points, 200 landmarks: step 5, n = 200 samples.
  auto model = fixtures::bumpyBlob(30);
  vtkNew<vtkPoints> points;
  for (vtkIdType i = 0; i < 1000; ++i)
  {
    points->InsertNextPoint(model->GetPoint(i % model->GetNumberOfPoints()));
  }
  vtkNew<vtkPolyData> source;
  source->SetPoints(points);
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(source);
  icp->SetTarget(model);
  icp->SetMaximumNumberOfIterations(100);
  icp->SetVerbose(true);
  icp->Update();
  EXPECT_EQ(icp->GetNumberOfIterations(), 101);
  EXPECT_EQ(icp->GetPointToPointMode(), 0);

  const std::string out = console.standardText();
  auto lines = iterationLines(out);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[0].used, 6); // 3 %: stride 33
  EXPECT_EQ(lines[10].used, 6);
  EXPECT_EQ(lines[11].used, 10); // 5 %
  EXPECT_EQ(lines[20].used, 10);
  EXPECT_EQ(lines[21].used, 20); // 10 %
  EXPECT_EQ(lines[30].used, 20);
  EXPECT_EQ(lines[31].used, 200); // all
  EXPECT_EQ(lines[100].used, 200);
  std::size_t switches = 0;
  for (std::size_t at = out.find("Switching to point to surface mode"); at != std::string::npos;
       at = out.find("Switching to point to surface mode", at + 1))
  {
    ++switches;
  }
  EXPECT_EQ(switches, 1u);
  EXPECT_NE(
    console.errorText().find("ICP stopped since max iterations reached: 100"), std::string::npos);
}

struct SmallSourceCase
{
  const char* name;
  int samples;
  int used[4]; // in the stages of 3 %, 5 %, 10 % and all samples
};

TEST(ConstrainedICPTransform, SmallSourcesSampleEachStageWithItsStride)
{
  const SmallSourceCase cases[] = {
    // int(50 x 0.03) = 1, int(50 x 0.05) = 2, int(50 x 0.1) = 5: strides 50, 25, 10.
    { "50 samples", 50, { 1, 2, 5, 50 } },
    // The first stages round down to no sample; they match one.
    { "10 samples", 10, { 1, 1, 1, 10 } },
    { "1 sample", 1, { 1, 1, 1, 1 } },
  };
  auto model = fixtures::bumpyBlob(30);
  for (const SmallSourceCase& c : cases)
  {
    // Vertices of the model itself: every match is exact and no sample ever moves.
    vtkNew<vtkPoints> points;
    const vtkIdType spread = model->GetNumberOfPoints() / c.samples;
    for (vtkIdType i = 0; i < c.samples; ++i)
    {
      points->InsertNextPoint(model->GetPoint(i * spread));
    }
    vtkNew<vtkPolyData> source;
    source->SetPoints(points);
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkConstrainedICPTransform> icp;
    icp->SetSource(source);
    icp->SetTarget(model);
    icp->SetMaximumNumberOfIterations(100);
    icp->CheckMeanDistanceOn();
    icp->SetMaximumMeanDistance(1e-9 * model->GetLength());
    icp->SetVerbose(true);
    icp->Update();

    // The mean-distance rule is evaluated first in iteration 31, the first of the full stage:
    // it switches to point-to-surface matching there and stops one iteration later.
    EXPECT_EQ(icp->GetNumberOfIterations(), 33) << c.name;
    auto lines = iterationLines(console.standardText());
    ASSERT_EQ(lines.size(), 33u) << c.name;
    const int firstOfStage[4] = { 0, 11, 21, 31 };
    const int lastOfStage[4] = { 10, 20, 30, 32 };
    for (int stage = 0; stage < 4; ++stage)
    {
      EXPECT_EQ(lines[firstOfStage[stage]].used, c.used[stage]) << c.name << " stage " << stage;
      EXPECT_EQ(lines[lastOfStage[stage]].used, c.used[stage]) << c.name << " stage " << stage;
    }
    vtkNew<vtkMatrix4x4> identity;
    EXPECT_LT(maximumDifference(icp->GetMatrix(), identity), 1e-9) << c.name;
  }
}

TEST(ConstrainedICPTransform, MeanDistanceModesMeasureTheSameMovementDifferently)
{
  // The rule never stops these runs, so both take the same steps; the last movement mixes a
  // rotation with a translation, so the samples move by different amounts and their RMS exceeds
  // their mean absolute value.
  Scan data = movedScan();
  double meanDistance[2] = { 0, 0 };
  vtkNew<vtkMatrix4x4> matrices[2];
  for (int mode : { 0, 1 })
  {
    vtkNew<vtkConstrainedICPTransform> icp;
    icp->SetSource(data.scan);
    icp->SetTarget(data.model);
    icp->SetMaximumNumberOfIterations(40);
    icp->CheckMeanDistanceOn();
    icp->SetMaximumMeanDistance(-1);
    icp->SetMeanDistanceMode(mode);
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    icp->Update();
    EXPECT_EQ(icp->GetNumberOfIterations(), 41) << "mode " << mode;
    meanDistance[mode] = icp->GetMeanDistance();
    matrices[mode]->DeepCopy(icp->GetMatrix());
  }
  EXPECT_EQ(maximumDifference(matrices[0], matrices[1]), 0.0);
  EXPECT_GT(meanDistance[1], 0);
  EXPECT_GT(meanDistance[0], meanDistance[1] * (1 + 1e-6)) << "RMS against absolute value";
}

TEST(ConstrainedICPTransform, OpenTargetIgnoresMatchesOnItsBorder)
{
  // The scan covers the whole shape, the model only the part below x = 1: the rest of the scan
  // finds its closest points on the model's cut, and those matches must not pull the fit.
  Scan data = movedScan();
  auto part = fixtures::cutBelowX(data.model, 1.0);
  ASSERT_LT(part->GetNumberOfPoints(), data.model->GetNumberOfPoints() * 3 / 4);
  kelvora::ScopedOutputCapture console;
  auto icp = registration(data.scan, part, true);
  double degrees = 0, translation = 0;
  fixtures::rigidError(combined(icp->GetMatrix(), data.applied), degrees, translation);
  EXPECT_LT(degrees, 0.5);
  EXPECT_LT(translation, 0.005 * data.diagonal);
  auto lines = iterationLines(console.standardText());
  ASSERT_FALSE(lines.empty());
  const IterationLine& last = lines.rbegin()->second;
  EXPECT_GT(last.border, last.used / 10) << "the samples beyond the cut match its border";
}

TEST(ConstrainedICPTransform, FinalDirectFitMapsTheInitialSamplesOntoTheirMatches)
{
  Scan data = movedScan();
  auto icp = registration(data.scan, data.model);
  // The samples were moved by 12 degrees; the direct fit from them to their last matches undoes
  // that motion on its own, as the accumulated transform does. The fit is a similarity: the
  // matches lie on the flat facets of the model, a little inside the curved shape, so its scale
  // is a little below 1 and is divided out before the angle is measured.
  auto undone = combined(icp->GetDirectMatrix(), data.applied);
  const double scale = std::cbrt(undone->Determinant());
  EXPECT_NEAR(scale, 1, 0.005);
  for (int row = 0; row < 3; ++row)
  {
    for (int column = 0; column < 3; ++column)
    {
      undone->SetElement(row, column, undone->GetElement(row, column) / scale);
    }
  }
  double degrees = 0, translation = 0;
  fixtures::rigidError(undone, degrees, translation);
  EXPECT_LT(degrees, 0.5);
  EXPECT_LT(translation, 0.005 * data.diagonal);
  const double* q = icp->GetDirectQuaternion();
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-9);
  EXPECT_NEAR(vtkMath::DegreesFromRadians(2 * std::acos(std::abs(q[3]))), 12, 0.5);
  for (int row = 0; row < 3; ++row)
  {
    EXPECT_DOUBLE_EQ(icp->GetDirectTranslation()[row], icp->GetDirectMatrix()->GetElement(row, 3));
  }
}

TEST(ConstrainedICPTransform, MatchingCentroidsFirstBringsAFarSourceHome)
{
  // The model's own points, moved far away: after the centroid step every match is exact.
  auto model = fixtures::bumpyBlob(30);
  vtkNew<vtkTransform> away;
  away->Translate(40, -25, 10);
  auto source = fixtures::moved(model, away);
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(source);
  icp->SetTarget(model);
  icp->SetMaximumNumberOfIterations(10);
  icp->SetMaximumNumberOfLandmarks(1000);
  icp->StartByMatchingCentroidsOn();
  icp->Update();
  vtkNew<vtkTransform> back;
  back->Translate(-40, 25, -10);
  // The blob's points are floats: moving them by 40 rounds them in the sixth decimal.
  EXPECT_LT(maximumDifference(icp->GetMatrix(), back->GetMatrix()), 1e-4);
}

TEST(ConstrainedICPTransform, BorderFlagsMarkTheRimOfAnOpenSheet)
{
  auto sheet = fixtures::flatGrid(8, 2, 0); // 9 x 9 points 0.5 apart, 32 on the rim
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(sheet);
  icp->SetTarget(sheet);
  icp->SetMaximumNumberOfIterations(2);
  icp->Update();
  const std::vector<int>& flags = icp->GetBorderFlags();
  ASSERT_EQ(flags.size(), 81u);
  int rim = 0;
  for (vtkIdType i = 0; i < 81; ++i)
  {
    const double* p = sheet->GetPoint(i);
    const bool onRim = std::abs(std::abs(p[0]) - 2) < 1e-12 || std::abs(std::abs(p[1]) - 2) < 1e-12;
    EXPECT_EQ(flags[static_cast<std::size_t>(i)], onRim ? 1 : 0) << "point " << i;
    rim += onRim ? 1 : 0;
  }
  EXPECT_EQ(rim, 32);
}

TEST(ConstrainedICPTransform, EmptyInputsAndSettings)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkConstrainedICPTransform> icp;
  vtkNew<vtkPolyData> empty;
  icp->SetSource(empty);
  icp->SetTarget(fixtures::sphere());
  icp->Update();
  EXPECT_NE(console.errorText().find("Can't execute with NULL or empty input"), std::string::npos);
  icp->SetSource(fixtures::sphere());
  icp->SetTarget(empty);
  icp->Update();
  EXPECT_NE(console.errorText().find("Can't execute with NULL or empty target"), std::string::npos);
  EXPECT_EQ(icp->GetMatrix()->GetElement(0, 3), 0);

  icp->SetMeanDistanceMode(5);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 1);
  icp->SetMeanDistanceMode(-3);
  EXPECT_EQ(icp->GetMeanDistanceMode(), 0);
}

TEST(ConstrainedICPTransform, PointSpacingStatistics)
{
  double minimum = -1, maximum = -1, mean = -1, sdev = -1, median = -1, low = -1, high = -1;
  kelvora::ScopedOutputCapture console;
  EXPECT_FALSE(vtkConstrainedICPTransform::ComputePointSpacingStatistics(
    fixtures::pointCloud(1), minimum, maximum, mean, sdev, median, low, high));
  EXPECT_EQ(console.errorText(), "Less than 2 points\n");
  EXPECT_EQ(median, -1);

  // Points at x = 0, 1, 3, 7, 15 and a second point at 15: the nearest-neighbour distances are
  // 1, 1, 2, 4 (the coincident pair is not counted).
  vtkNew<vtkPoints> points;
  for (double x : { 7.0, 0.0, 15.0, 3.0, 15.0, 1.0 })
  {
    points->InsertNextPoint(x, 0, 0);
  }
  vtkNew<vtkPolyData> line;
  line->SetPoints(points);
  ASSERT_TRUE(vtkConstrainedICPTransform::ComputePointSpacingStatistics(
    line, minimum, maximum, mean, sdev, median, low, high));
  EXPECT_NEAR(minimum, 1, kTolerance);
  EXPECT_NEAR(maximum, 4, kTolerance);
  EXPECT_NEAR(mean, 2, kTolerance);
  EXPECT_NEAR(sdev, std::sqrt(1.5), kTolerance);
  EXPECT_NEAR(median, 2, kTolerance); // element int(4 x 0.5) of 1, 1, 2, 4
  EXPECT_NEAR(low, 1, kTolerance);
  EXPECT_NEAR(high, 4, kTolerance);
}

TEST(ConstrainedICPTransform, BorderToleranceIsHalfTheMedianSpacing)
{
  // Grid lines at 0, 0.2, 0.7, 1.7, 1.8, 2.0, 2.3 along x and y. Of the 49 nearest-neighbour
  // distances 24 are 0.1, 21 are 0.2, 3 are 0.3 and one is 0.5: the median is 0.2 (the mean
  // 0.163, the minimum 0.1), so the tolerance is 0.1 on squared distances. Points 0, 0.2 and
  // 0.3 from the rim (squared 0, 0.04, 0.09) are on the border, points 0.5 and more are not.
  // Half the mean (0.082) or the minimum (0.05) would leave the points 0.3 in; comparing the
  // distance itself, or the squared tolerance, would leave the points 0.2 in.
  const std::vector<double> lines = { 0, 0.2, 0.7, 1.7, 1.8, 2.0, 2.3 };
  auto sheet = fixtures::rectilinearSheet(lines);
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(sheet);
  icp->SetTarget(sheet);
  icp->SetMaximumNumberOfIterations(1);
  icp->SetVerbose(true);
  icp->Update();
  EXPECT_NE(console.standardText().find("Edgefinder distance tolerance 0.1\n"), std::string::npos)
    << console.standardText();
  const std::vector<int>& flags = icp->GetBorderFlags();
  ASSERT_EQ(flags.size(), 49u);
  int flagged = 0;
  for (vtkIdType i = 0; i < 49; ++i)
  {
    const double* p = sheet->GetPoint(i);
    const double fromRim = std::min({ p[0], 2.3 - p[0], p[1], 2.3 - p[1] });
    EXPECT_EQ(flags[static_cast<std::size_t>(i)], fromRim < 0.4 ? 1 : 0)
      << "point " << p[0] << ", " << p[1];
    flagged += flags[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(flagged, 40);
}
} // namespace
