// The regularisation stage: the pipeline's schedule over the refinement levels and a run on a
// noisy field.
#include "RegularisationStage.h"
#include "ConsoleOutput.h"
#include "TempFolder.h"
#include "VolumeFixtures.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using fixtures::volume;

TEST(RegularisationStage, LevelsShrinkIterationsAndToleranceAndSwapFromTheSecondLevel)
{
  CMRFReconstructionParameters parameters;
  // Iterations are quartered from level to level with the fraction dropped, 1000, 250, 62, 15, and
  // stay at 15 on level 5. The tolerance is quartered too, 1, 0.25, 0.0625, but stops shrinking
  // one level earlier, at level 3.
  const struct
  {
    int level;
    int iterations;
    double tolerance;
    bool swapped;
  } expected[] = { { 1, 1000, 1.0, false }, { 2, 250, 0.25, true }, { 3, 62, 0.0625, true },
    { 4, 15, 0.0625, true }, { 5, 15, 0.0625, true } };
  for (const auto& e : expected)
  {
    const RegularisationSchedule s = LevelRegularisationSchedule(parameters, e.level);
    EXPECT_EQ(s.maxIterations, e.iterations) << "level " << e.level;
    EXPECT_DOUBLE_EQ(s.gradientTolerance, e.tolerance) << "level " << e.level;
    EXPECT_EQ(s.swappedVisitOrder, e.swapped) << "level " << e.level;
    EXPECT_DOUBLE_EQ(s.rmsThreshold, 1e-6);
  }
  // Level 3 is swapped in the table above, so a false here can only come from the switched-off
  // parameter.
  parameters.SwappedVisitOrderOnLevels = false;
  EXPECT_FALSE(LevelRegularisationSchedule(parameters, 3).swappedVisitOrder);
  // The initial run has as many iterations as level 1 but twice its gradient tolerance, and keeps
  // the plain visit order.
  const RegularisationSchedule initial = InitialRegularisationSchedule();
  EXPECT_EQ(initial.maxIterations, 1000);
  EXPECT_DOUBLE_EQ(initial.gradientTolerance, 2.0);
  EXPECT_FALSE(initial.swappedVisitOrder);
}

TEST(RegularisationStage, InitialRunSmoothsTheFieldAndWritesItsDiagnostics)
{
  constexpr int n = 16;
  const fixtures::NoisySphereField ball(n, 7.4, 4.5, 0.3, 3.0, 3);
  fixtures::TempFolder folder;
  CMRFReconstructionParameters parameters;
  parameters.OutputFolder = folder.folder();
  parameters.BaseName = "ball";
  parameters.DiagnosticsLevel = 3;
  parameters.Optimiser = 0;
  kelvora::ScopedOutputCapture capture;
  const RegularisationResult result =
    RunInitialRegularisation(parameters, ball.field, ball.weightVolume);
  // The assertion has to end the test on a missing field, because the lines below dereference it.
  ASSERT_TRUE(result.field) << result.message;
  EXPECT_EQ(result.field->GetNumberOfPoints(), n * n * n);
  const double* u =
    vtkDoubleArray::SafeDownCast(result.field->GetPointData()->GetScalars())->GetPointer(0);
  // The output is copied into a vector so that it compares value by value with the noisy input; a
  // single changed value makes them differ.
  EXPECT_NE(std::vector<double>(u, u + ball.noisy.size()), ball.noisy);
  EXPECT_NE(capture.standardText().find("Initial MRF regularisation"), std::string::npos);
  // The initial run writes its diagnostics under the suffix it0. Searching backwards from position
  // 0 can match only at the start of the text, so this is a prefix test.
  const std::string text = fixtures::readFile(parameters.StageFileName("_Diagnostics_it0.txt"));
  EXPECT_EQ(text.rfind("Final SplineEnergy: ", 0), 0u) << text;
}

TEST(RegularisationStage, RefusedFieldGivesTheReason)
{
  CMRFReconstructionParameters parameters;
  parameters.DiagnosticsLevel = 0;
  kelvora::ScopedOutputCapture quiet;
  // The field has 4 x 4 x 4 = 64 values but the weights only 3 x 3 x 3 = 27. The stage must return
  // no field, and its message must give the count that does not fit.
  const RegularisationResult result = RunLevelRegularisation(parameters,
    volume(4, std::vector<double>(64, 0.0)), volume(3, std::vector<double>(27, 1.0)), 2);
  EXPECT_FALSE(result.field);
  EXPECT_NE(result.message.find("27 weights"), std::string::npos) << result.message;
}
} // namespace
