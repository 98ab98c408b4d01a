// Progress and stop requests in the long loops of our own filters: the remeshing, the distance
// field, the regularisation optimisers, the polygonizer, the constrained registration and the
// reconstruction pipeline. Each loop is run three times on an input large enough to report several
// times: normally (its progress rises to 1), with a stop requested at its first report (it fails
// soon after, without a result) and again after the request was cleared (the normal result).
#include "CHXMRemeshing.h"
#include "CMRFSurfaceReconstructor.h"
#include "CloudFixtures.h"
#include "DistanceFieldStage.h"
#include "FilterProgress.h"
#include "Fixtures.h"
#include "ImplicitPolygonizer.h"
#include "TempFolder.h"
#include "VolumeFixtures.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "vtkConstrainedICPTransform.h"
#include "vtkDistanceFieldMRFRegularisation.h"
#include "vtkOrientedPointSetDistanceFilter2.h"

#include <gtest/gtest.h>

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSphere.h>
#include <vtkTransform.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

/// What one run gives: whether it succeeded and a fingerprint of its result ("" for none).
struct Outcome
{
  // The defaults describe a failed run: no success and no fingerprint.
  bool succeeded = false;
  std::string result;
};

/// Every report a run made, and the stop request the test makes at one of them.
class Reports
{
public:
  /// Requests a stop at the report with this index (-1: never).
  explicit Reports(int stopAt = -1)
    : stopAt_(stopAt)
  {
  }

  // The returned callback keeps a pointer to this object, so the object must stay in place and
  // outlive the run that reports to it.
  kelvora::ProgressCallback callback()
  {
    return [this](const std::string&, double fraction)
    {
      fractions.push_back(fraction);
      // The fraction is already stored, so the index of the current report is the size minus one:
      // the first report gives 1 - 1 = 0 and matches a stopAt of 0. The index is at least 0 here,
      // which is why -1 does not match.
      if (static_cast<int>(fractions.size()) - 1 == stopAt_)
      {
        // The request is global state, not part of this object. It stays set after the run until
        // clearInterrupt is called.
        kelvora::requestInterrupt();
      }
    };
  }

  std::vector<double> fractions;

private:
  int stopAt_;
};

// Condenses a mesh into its point count, cell count and coordinate sums. Seventeen significant
// digits are enough to tell any two doubles apart, so equal texts mean exactly equal sums. A null
// or empty mesh gives "", which the tests read as no result.
std::string fingerprint(vtkPolyData* polyData)
{
  if (!polyData || polyData->GetNumberOfPoints() == 0)
  {
    return "";
  }
  double sum[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    for (int c = 0; c < 3; ++c)
    {
      sum[c] += p[c];
    }
  }
  std::ostringstream text;
  text.precision(17);
  text << polyData->GetNumberOfPoints() << " " << polyData->GetNumberOfCells() << " " << sum[0]
       << " " << sum[1] << " " << sum[2];
  return text.str();
}

// A missing image, scalars that are not doubles and an empty array all give "", like an empty
// mesh.
std::string fingerprint(vtkImageData* image)
{
  auto* values =
    image ? vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars()) : nullptr;
  if (!values || values->GetNumberOfValues() == 0)
  {
    return "";
  }
  double sum = 0;
  for (vtkIdType i = 0; i < values->GetNumberOfValues(); ++i)
  {
    // The weights run from 1 to 7 and start again, so index 6 counts seven times and index 7 once.
    // A plain sum would miss two neighbouring values that changed places; this one does not.
    sum += values->GetValue(i) * static_cast<double>(i % 7 + 1);
  }
  std::ostringstream text;
  text.precision(17);
  text << values->GetNumberOfValues() << " " << sum;
  return text.str();
}

/// A noisy sphere cloud of radius 10 with its exact outward normals as the point normals.
vtkSmartPointer<vtkPolyData> orientedSphereCloud(int points)
{
  auto cloud = fixtures::noisySphere(points, 10, 0.05, 5);
  cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
  return cloud;
}

Outcome runDistanceFilter(int threads, const kelvora::ProgressCallback& progress)
{
  // The cloud is built on the first call and shared by later runs, so that differences between
  // their fingerprints cannot come from the input.
  static const auto cloud = orientedSphereCloud(3000);
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(cloud);
  filter->SetShortestSideDivisions(24);
  filter->SetNumberOfThreads(threads);
  filter->ComputeWeightsOn();
  // The watch must exist before Update to pass on its reports. Being declared after the filter, it
  // is also destroyed before it.
  const kelvora::FilterProgress watch(filter, progress);
  filter->Update();
  // Update returns no status, so success is read from what the filter leaves behind: output points
  // and a weight volume. A stopped run must therefore leave an empty output to count as failed.
  return { filter->GetOutput()->GetNumberOfPoints() > 0 && filter->GetWeightVolume() != nullptr,
    fingerprint(filter->GetOutput()) };
}

enum class Optimiser
{
  PlainICM,
  MemoryICM,
  ConvolutionICM,
  ConjugateGradients
};

// Runs one optimiser on a shared noisy field. One thread and no visit memory are the starting
// point, and each case changes only what selects its optimiser.
Outcome runRegularisation(Optimiser optimiser, const kelvora::ProgressCallback& progress)
{
  static const fixtures::NoisySphereField sphere(24, 11.5, 7, 0.3, 3, 9);
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  filter->SetWeightVolume(sphere.weightVolume);
  filter->SetMaxIterations(40);
  filter->SetRMSThreshold(0); // every iteration runs
  filter->SetNumberOfThreads(1);
  switch (optimiser)
  {
    case Optimiser::PlainICM:
      break;
    case Optimiser::MemoryICM:
      filter->UseVisitMemoryOn();
      break;
    // The second thread is the only setting that differs from the plain case.
    case Optimiser::ConvolutionICM:
      filter->SetNumberOfThreads(2);
      break;
    case Optimiser::ConjugateGradients:
      filter->SetPrior(vtkDistanceFieldMRFRegularisation::MembranePrior);
      filter->SetOptimiser(vtkDistanceFieldMRFRegularisation::ConjugateGradientOptimiser);
      filter->SetConjugateGradientTolerance(1e-9);
      break;
  }
  const kelvora::FilterProgress watch(filter, progress);
  filter->Update();
  return { filter->GetOutput()->GetNumberOfPoints() > 0, fingerprint(filter->GetOutput()) };
}

// Remeshes a shared sphere with a fresh remesher, so no state passes from a stopped run to the
// next. Success is the remesher's own return value, unlike in the filter runs above.
Outcome runUniformRemeshing(const kelvora::ProgressCallback& progress)
{
  static const auto sphere = fixtures::sphere(1, 40);
  CHXMRemeshing remeshing;
  remeshing.SetProgressCallback(progress);
  vtkNew<vtkPolyData> output;
  const bool done = remeshing.RemeshUniform(sphere, output, 0.08);
  return { done, fingerprint(output) };
}

Outcome runImplicitRemeshing(const kelvora::ProgressCallback& progress)
{
  static const auto sphere = fixtures::sphere(1, 24);
  vtkNew<vtkSphere> function;
  function->SetRadius(1.02);
  CHXMRemeshing remeshing;
  remeshing.SetProgressCallback(progress);
  vtkNew<vtkPolyData> output;
  const bool done = remeshing.RemeshOnImplicit(function, sphere, output, 0.1, 1);
  return { done, fingerprint(output) };
}

// Registers a displaced copy of a sphere back onto the original. The displacement is a rotation
// and a shift, which the rigid-body mode can undo.
Outcome runRegistration(const kelvora::ProgressCallback& progress)
{
  static const auto target = fixtures::sphere(1, 40);
  vtkNew<vtkTransform> misplacement;
  misplacement->Translate(0.05, -0.03, 0.02);
  misplacement->RotateZ(4);
  auto moved = vtkSmartPointer<vtkPolyData>::New();
  // The deep copy gives the source its own cells and data. Its points are then replaced as a
  // whole, so the shared target keeps its coordinates for later runs.
  moved->DeepCopy(target);
  vtkNew<vtkPoints> points;
  misplacement->TransformPoints(target->GetPoints(), points);
  moved->SetPoints(points);
  vtkNew<vtkConstrainedICPTransform> icp;
  icp->SetSource(moved);
  icp->SetTarget(target);
  icp->SetMaximumNumberOfIterations(20);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->SetProgressCallback(progress);
  icp->Update();
  std::ostringstream matrix;
  matrix.precision(17);
  for (int k = 0; k < 16; ++k)
  {
    // The index is split into row and column: k = 6 gives row 1, column 2.
    matrix << icp->GetMatrix()->GetElement(k / 4, k % 4) << " ";
  }
  // The transform has a matrix even after a stop, so the stop flag decides whether it counts as a
  // result.
  return { !icp->GetStopped(), icp->GetStopped() ? "" : matrix.str() };
}

CMRFReconstructionParameters smallReconstruction()
{
  auto p = CMRFReconstructionParameters::ForReconstructionCommand(
    static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
  p.MaxVoxels = 1000; // the initial field only
  // Without a surface the distance field is the final result, and it is what the run below
  // fingerprints.
  p.ExtractSurface = false;
  return p;
}

Outcome runReconstruction(const kelvora::ProgressCallback& progress)
{
  static const auto cloud = fixtures::noisySphere(2000, 10, 0.05, 14);
  CMRFSurfaceReconstructor reconstructor;
  reconstructor.SetProgressCallback(progress);
  const bool done = reconstructor.Run(smallReconstruction(), cloud);
  // The message is checked only when a stop was requested. A failure for another reason reaches
  // the calling test as an unsuccessful outcome.
  if (!done && kelvora::interruptRequested())
  {
    EXPECT_EQ(reconstructor.GetMessage(), CMRFSurfaceReconstructor::kCancelledMessage);
  }
  return { done, fingerprint(reconstructor.GetDistanceField()) };
}

struct LoopCase
{
  const char* name;
  std::function<Outcome(const kelvora::ProgressCallback&)> run;
  /// Most reports a run may make after the one at which the stop was requested.
  std::size_t reportsAfterStop;
};

// The loops that both list-driven tests go through. Each entry builds its own filter or
// reconstructor per call, so runs share only their constant inputs. The number at the end of an
// entry is the allowance for reports after the stop, 0 where the loop must fall silent at once.
const std::vector<LoopCase>& loopCases()
{
  // A toolkit filter's pipeline adds a report of 0 before and of 1 after its own, even when it
  // was stopped.
  static const std::vector<LoopCase> cases = {
    { "distance field, one thread", [](const auto& p) { return runDistanceFilter(1, p); }, 3 },
    { "distance field, two threads", [](const auto& p) { return runDistanceFilter(2, p); }, 3 },
    { "plain ICM", [](const auto& p) { return runRegularisation(Optimiser::PlainICM, p); }, 2 },
    { "ICM with memory", [](const auto& p) { return runRegularisation(Optimiser::MemoryICM, p); },
      2 },
    { "convolution ICM",
      [](const auto& p) { return runRegularisation(Optimiser::ConvolutionICM, p); }, 2 },
    { "conjugate gradients",
      [](const auto& p) { return runRegularisation(Optimiser::ConjugateGradients, p); }, 2 },
    { "uniform remeshing", runUniformRemeshing, 0 },
    { "remeshing onto an implicit function", runImplicitRemeshing, 0 },
    { "constrained registration", runRegistration, 0 },
    { "reconstruction", runReconstruction, 0 },
  };
  return cases;
}

class StopRequest : public ::testing::Test
{
protected:
  // Runs after a failed assertion too. Without it a request left set by one test would stop the
  // loops of the next.
  void TearDown() override { kelvora::clearInterrupt(); }

  kelvora::ScopedOutputCapture capture_;
};

TEST_F(StopRequest, ANormalRunReportsRisingProgressThatEndsAtOne)
{
  for (const LoopCase& c : loopCases())
  {
    SCOPED_TRACE(c.name);
    Reports reports;
    const Outcome outcome = c.run(reports.callback());
    // A fatal assertion here ends the whole test, so the remaining cases are not run; the trace
    // above tells which case it was.
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_NE(outcome.result, "");
    // A loop with fewer reports would leave too little after the first one to show that a stop
    // cuts it short.
    ASSERT_GE(reports.fractions.size(), 3u);
    for (std::size_t k = 1; k < reports.fractions.size(); ++k)
    {
      // Equal neighbours are allowed, since a pipeline may repeat the 0 or 1 that the filter
      // itself reports.
      EXPECT_GE(reports.fractions[k], reports.fractions[k - 1]) << "report " << k;
    }
    EXPECT_GE(reports.fractions.front(), 0.0);
    EXPECT_DOUBLE_EQ(reports.fractions.back(), 1.0);
  }
}

TEST_F(StopRequest, AStopAtTheFirstReportEndsTheRunWithoutAResultAndAClearedRequestRunsAgain)
{
  for (const LoopCase& c : loopCases())
  {
    SCOPED_TRACE(c.name);
    Reports normal;
    // The undisturbed run comes first because it supplies both references: the fingerprint for the
    // rerun and the number of reports for the stopped run.
    const Outcome uninterrupted = c.run(normal.callback());
    ASSERT_TRUE(uninterrupted.succeeded);

    Reports stopped(0);
    const Outcome interrupted = c.run(stopped.callback());
    EXPECT_TRUE(kelvora::interruptRequested());
    EXPECT_FALSE(interrupted.succeeded);
    EXPECT_EQ(interrupted.result, "");
    // The 1 is the report that made the request. Plain ICM, with an allowance of 2, may thus make
    // three reports in all.
    EXPECT_LE(stopped.fractions.size(), 1 + c.reportsAfterStop);
    // The allowance alone would also be met by a loop that makes few reports anyway; this shows
    // that the stop really shortened the run.
    EXPECT_LT(stopped.fractions.size(), normal.fractions.size());

    // The request outlasts the run it stopped, so the rerun would be stopped as well if it were
    // not cleared first.
    kelvora::clearInterrupt();
    Reports again;
    const Outcome rerun = c.run(again.callback());
    EXPECT_TRUE(rerun.succeeded);
    // The texts must match to the last digit, so the multithreaded loops have to be reproducible
    // too.
    EXPECT_EQ(rerun.result, uninterrupted.result);
  }
}

TEST_F(StopRequest, ARemeshingStoppedAfterItsFirstIterationRunsNoOther)
{
  Reports reports(0);
  EXPECT_FALSE(runUniformRemeshing(reports.callback()).succeeded);
  // The size is asserted before front is read, which needs at least one element.
  ASSERT_EQ(reports.fractions.size(), 1u);
  EXPECT_DOUBLE_EQ(reports.fractions.front(), 0.1);
  EXPECT_EQ(capture_.standardText().find("It#1"), std::string::npos);
  EXPECT_NE(capture_.errorText().find("Remeshing stopped"), std::string::npos);
}

TEST_F(StopRequest, APolygonizerStopsWithinAFewThousandCubesOfTheRequest)
{
  // A sphere of 200 cells radius: about a million cubes if it ran to its end.
  long long evaluations = 0;
  long long evaluationsAtRequest = 0;
  ImplicitPolygonizer polygonizer(
    [&](const double x[3])
    {
      // The comparison is for equality, so the request is made once. The count keeps growing
      // through the second polygonization below, which therefore does not ask for a stop again.
      if (++evaluations == 20000)
      {
        evaluationsAtRequest = evaluations;
        kelvora::requestInterrupt();
      }
      // Distance to the unit sphere, negative inside. The start point lies about 0.866 from the
      // centre, so its value is about -0.134 and the surface is near.
      return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) - 1;
    });
  polygonizer.SetCellSize(1.0 / 200);
  const double start[3] = { 0.5, 0.5, 0.5 };
  try
  {
    // A stop leaves Polygonize as an exception, so reaching the next line means that the request
    // was ignored.
    polygonizer.Polygonize(start);
    FAIL() << "the polygonizer ran to its end";
  }
  catch (const PolygonizerError& error)
  {
    EXPECT_EQ(std::string(error.what()), "aborted: stopped");
  }
  // An aborted run must not hand out the part of the mesh it had built.
  EXPECT_TRUE(polygonizer.GetVertices().empty());
  EXPECT_TRUE(polygonizer.GetTriangles().empty());
  EXPECT_LE(polygonizer.GetNumberOfCubes(), 3 * ImplicitPolygonizer::kStopCheckInterval);
  // Each cube evaluates a few new corners and edge bisections at most.
  EXPECT_LT(evaluations - evaluationsAtRequest, 40 * ImplicitPolygonizer::kStopCheckInterval);

  kelvora::clearInterrupt();
  // The same object is used again, to show that the abort leaves it usable. Ten cells per radius
  // instead of 200 keep this complete run short.
  polygonizer.SetCellSize(1.0 / 10);
  polygonizer.Polygonize(start);
  EXPECT_GT(polygonizer.GetTriangles().size(), 100u);
}

TEST_F(StopRequest, AReconstructionStoppedInItsRegularisationWritesNoLaterStageFile)
{
  const auto cloud = fixtures::noisySphere(2000, 10, 0.05, 14);
  fixtures::TempFolder folder;
  CMRFReconstructionParameters p = smallReconstruction();
  p.OutputFolder = folder.folder();
  p.BaseName = "sphere";
  p.DiagnosticsLevel = 3;
  CMRFSurfaceReconstructor reconstructor;
  // Both runs use the same callback; clearing this flag lets the second one pass the point where
  // the first was stopped.
  bool stop = true;
  int regularisationReports = 0;
  std::vector<std::string> stepsAfterStop;
  reconstructor.SetProgressCallback(
    [&](const std::string& step, double)
    {
      // This check stands before the request below, so the report that makes the request is not
      // recorded, only those after it.
      if (kelvora::interruptRequested())
      {
        stepsAfterStop.push_back(step);
      }
      // The report after the stage's first one comes from the regularisation filter.
      if (step == "Initial MRF regularisation" && ++regularisationReports == 2 && stop)
      {
        kelvora::requestInterrupt();
      }
    });
  EXPECT_FALSE(reconstructor.Run(p, cloud));
  EXPECT_EQ(reconstructor.GetMessage(), "Cancelled");
  // The filter's own report of 0 and the pipeline's closing one; no later stage reports.
  EXPECT_EQ(stepsAfterStop, std::vector<std::string>(2, "Initial MRF regularisation"));
  EXPECT_EQ(reconstructor.GetDistanceField(), nullptr);
  // The initial distance field is written before the regularisation starts, so its file remains
  // after the stop, while the two files checked next belong to later steps.
  EXPECT_TRUE(std::filesystem::exists(folder.file("sphere_initial_distance_field.mhd")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("sphere_Diagnostics_it0.txt")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("sphere_MRFDistanceField.vti")));

  kelvora::clearInterrupt();
  stop = false;
  // The counter has gone past 2 and is reset with the flag, so that the second run counts its
  // reports from the start.
  regularisationReports = 0;
  // The same reconstructor, parameters and folder are used, so a cancelled run must not keep the
  // next one from completing and writing the files that were absent above.
  ASSERT_TRUE(reconstructor.Run(p, cloud)) << reconstructor.GetMessage();
  EXPECT_TRUE(std::filesystem::exists(folder.file("sphere_Diagnostics_it0.txt")));
  EXPECT_TRUE(std::filesystem::exists(folder.file("sphere_MRFDistanceField.vti")));
}

} // namespace
