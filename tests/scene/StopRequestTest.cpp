// A stop request during the scene's remeshing and constrained registration: the operation reports
// its progress through the scene's callback, stops at its next progress point, leaves the scene
// as it was and shows no error; once the request is cleared the same call succeeds.
#include "C3DScene.h"
#include "FileReplacement.h"
#include "Fixtures.h"
#include "SceneFixture.h"

#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransform.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

// Drives two long scene operations to a stop from inside their own progress callback, then runs
// each again to the end. watch() empties steps_ and installs a callback that records each reported
// step name and, if asked, requests the interrupt; countOf() then tells how many progress points
// were reached. The request stays set until clearInterrupt() is called, so a test clears it and
// calls watch() again before the second run. TearDown() does the same clearing for tests that
// leave early on a failed assertion.
class SceneStopRequest : public fixtures::SceneFixture
{
protected:
  void TearDown() override
  {
    // The callback captures this fixture and writes to steps_, which is destroyed before the
    // inherited scene_, so it must come off the scene first.
    scene_->SetProgressCallback({});
    kelvora::clearInterrupt();
  }

  /// Records every report; requests a stop at the first one of `stopStep` when `stop` is set.
  void watch(const std::string& stopStep, bool stop)
  {
    steps_.clear();
    // stopStep is captured by value because the reference parameter is bound to a temporary string
    // that is gone by the time the scene reports.
    scene_->SetProgressCallback(
      [this, stopStep, stop](const std::string& step, double)
      {
        steps_.push_back(step);
        if (stop && step == stopStep)
        {
          kelvora::requestInterrupt();
        }
      });
  }

  int countOf(const std::string& step) const
  {
    int count = 0;
    for (const std::string& s : steps_)
    {
      count += s == step ? 1 : 0;
    }
    return count;
  }

  std::vector<std::string> steps_;
};

TEST_F(SceneStopRequest, RemeshingStopsAfterOneIterationAndChangesNothing)
{
  const int index = add(fixtures::sphere(1, 40), "ball");
  const vtkIdType points = scene_->GetPolyData(index)->GetNumberOfPoints();
  watch("Remeshing", true);
  EXPECT_FALSE(scene_->RemeshSurface(index, true, false, 0.08));
  EXPECT_EQ(countOf("Remeshing"), 1);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene_->GetSurfaceName(index), "ball");
  EXPECT_EQ(scene_->GetPolyData(index)->GetNumberOfPoints(), points);
  EXPECT_TRUE(scene_->GetLastResults().empty());
  EXPECT_TRUE(messages_.messages().empty()) << messages_.text();

  kelvora::clearInterrupt();
  watch("Remeshing", false);
  // The second argument is false here but true in the stopped call; with false the result arrives
  // as a further surface, so the count goes from 1 to 2.
  ASSERT_TRUE(scene_->RemeshSurface(index, false, false, 0.08));
  EXPECT_EQ(countOf("Remeshing"), 10);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
}

TEST_F(SceneStopRequest, ConstrainedRegistrationStopsAfterOneIterationAndChangesNothing)
{
  auto target = fixtures::sphere(1, 40);
  vtkNew<vtkTransform> misplacement;
  misplacement->Translate(0.05, -0.03, 0.02);
  // vtkTransform premultiplies by default, so the points are first turned 4 degrees about z and
  // then shifted.
  misplacement->RotateZ(4);
  auto source = vtkSmartPointer<vtkPolyData>::New();
  source->DeepCopy(target);
  vtkNew<vtkPoints> moved;
  misplacement->TransformPoints(target->GetPoints(), moved);
  source->SetPoints(moved);
  add(source, "source");
  add(target, "target");
  C3DScene::ICPParameters parameters;
  parameters.sourceIndex = 0;
  parameters.targetIndex = 1;
  parameters.applyMode = 1;
  parameters.excludeEdgePoints = true;
  parameters.maximumNumberOfIterations = 20;
  parameters.calculateRegistrationErrors = false;
  const auto matrixBefore = scene_->GetLastICPMatrix();

  watch("Registration", true);
  EXPECT_FALSE(scene_->IterativeClosestPoint(parameters));
  EXPECT_EQ(countOf("Registration"), 1);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetLastICPMatrix(), matrixBefore);
  EXPECT_TRUE(messages_.messages().empty()) << messages_.text();

  kelvora::clearInterrupt();
  watch("Registration", false);
  ASSERT_TRUE(scene_->IterativeClosestPoint(parameters));
  EXPECT_GT(countOf("Registration"), 1);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 3);
  EXPECT_NE(scene_->GetLastICPMatrix(), matrixBefore);
}

} // namespace
