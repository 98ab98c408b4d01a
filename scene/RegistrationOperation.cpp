// Kelvora: the ICP command: rigid registration of one surface to another.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "FileReplacement.h"
#include "ProgressWatch.h"
#include "ResultName.h"
#include "UserMessage.h"
#include "vtkConstrainedICPTransform.h"
#include "vtkPolyDataDifference.h"

#include <vtkActor.h>
#include <vtkIterativeClosestPointTransform.h>
#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

namespace
{
// Finds the rigid transform that aligns a source surface to a target by iterative closest points,
// and applies it to the source or to another chosen surface. The indices are checked first, then
// the surfaces are copied into world coordinates, so that the pose of each actor counts in the
// matching. The matrix found goes to lastICPMatrix_, and the moved surface can be run through a
// comparison with the target. The result overwrites the source or becomes a new surface. An
// interrupt request is tested after the registration and after the comparison, and ends the
// command without a result.
constexpr int kApplyToSource = 0;
constexpr int kApplyToOther = 2;
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::IterativeClosestPoint(ICPParameters parameters)
{
  lastResults_.clear();
  // In every mode but 2 the moved surface is the source, so whatever otherIndex the caller passed
  // is overwritten before it is checked.
  if (parameters.applyMode != kApplyToOther)
  {
    parameters.otherIndex = parameters.sourceIndex;
  }
  // The surface the transform goes to must exist as well as source and target.
  if (!CheckIndices(parameters.sourceIndex, parameters.targetIndex) ||
    !CheckIndices(parameters.otherIndex, parameters.sourceIndex))
  {
    return false;
  }
  // Must come after the index checks, because this helper uses the stored surface without testing
  // the index.
  auto target = TriangulatedTargetInWorld(parameters.targetIndex);
  if (!target)
  {
    return false;
  }
  if (GetPolyData(parameters.sourceIndex)->GetNumberOfPoints() == 0)
  {
    kelvora::showError(GetSurfaceName(parameters.sourceIndex) + " has no points to register");
    return false;
  }
  // Everything happens in world coordinates; the transform goes to the source itself unless
  // another surface was chosen.
  auto source = TransformToWorld(parameters.sourceIndex);
  // Source and moved surface share one copy when they are the same, which saves a second
  // transformation.
  auto applyTo = parameters.otherIndex == parameters.sourceIndex
    ? source
    : TransformToWorld(parameters.otherIndex);

  vtkSmartPointer<vtkLinearTransform> registration;
  if (parameters.excludeEdgePoints)
  {
    vtkNew<vtkConstrainedICPTransform> constrained;
    constrained->SetSource(source);
    constrained->SetTarget(target);
    constrained->CheckMeanDistanceOn();
    constrained->SetMaximumMeanDistance(parameters.maximumMeanError);
    constrained->SetMaximumNumberOfIterations(parameters.maximumNumberOfIterations);
    constrained->SetMaximumNumberOfLandmarks(parameters.maximumNumberOfLandmarks);
    constrained->SetStartByMatchingCentroids(parameters.startByMatchingCentroids);
    constrained->GetLandmarkTransform()->SetModeToRigidBody();
    constrained->SetProgressCallback(progressCallback_);
    registration = constrained;
  }
  else
  {
    vtkNew<vtkIterativeClosestPointTransform> icp;
    icp->SetSource(source);
    icp->SetTarget(target);
    // Without this check VTK ignores the maximum mean distance and runs on to the maximum number
    // of iterations.
    icp->CheckMeanDistanceOn();
    icp->SetMaximumMeanDistance(parameters.maximumMeanError);
    icp->SetMaximumNumberOfIterations(parameters.maximumNumberOfIterations);
    icp->SetMaximumNumberOfLandmarks(parameters.maximumNumberOfLandmarks);
    icp->SetStartByMatchingCentroids(parameters.startByMatchingCentroids);
    // The landmark transform defaults to similarity, which may also scale; rigid body allows
    // rotation and translation only.
    icp->GetLandmarkTransform()->SetModeToRigidBody();
    registration = icp;
  }
  registration->Update();
  if (kelvora::interruptRequested())
  {
    // Stopped on request: no result, and the last matrix stays as it was.
    return false;
  }
  // Stored row by row: the x translation at row 0, column 3 goes to index 3, and the y translation
  // at row 1, column 3 to index 7.
  for (int row = 0; row < 4; ++row)
  {
    for (int column = 0; column < 4; ++column)
    {
      lastICPMatrix_[static_cast<std::size_t>(4 * row + column)] =
        registration->GetMatrix()->GetElement(row, column);
    }
  }

  vtkNew<vtkTransformPolyDataFilter> move;
  move->SetInputData(applyTo);
  move->SetTransform(registration);
  move->Update();
  // The smart pointer holds its own reference, which matters once it takes the output of the
  // comparison filter, as that filter is destroyed at the end of its block.
  vtkSmartPointer<vtkPolyData> output = move->GetOutput();
  if (parameters.calculateRegistrationErrors)
  {
    // Runs after the move, so it compares the aligned position. The surface compared is the one
    // that was moved, which need not be the source.
    vtkNew<vtkPolyDataDifference> errors;
    errors->SetInputData(output);
    errors->SetInputData(1, target);
    errors->SetSignedDistance(parameters.signedComparison);
    errors->SetExcludeEdgePoints(parameters.excludeEdgePoints);
    kelvora::ProgressWatch progress(errors, progressCallback_, "Registration errors");
    errors->Update();
    if (kelvora::interruptRequested())
    {
      return false;
    }
    output = errors->GetOutput();
  }

  const std::string name = kelvora::ResultName(GetSurfaceName(parameters.otherIndex),
    "_ICPAlignedTo_", GetSurfaceName(parameters.targetIndex));
  if (parameters.applyMode == kApplyToSource)
  {
    // The points are in world coordinates now, so the last argument resets the actor's pose;
    // otherwise the pose would be applied twice.
    return ReplaceWithResult(
      parameters.sourceIndex, output, ReplaceMode::DataNameScalarsBar, name, true);
  }
  return AddResult(output, name) != nullptr;
}
