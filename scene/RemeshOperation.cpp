// Kelvora: isotropic remeshing of a surface, and the estimate of its average edge length.
#include "C3DScene.h"

#include "CHXMRemeshing.h"
#include "CMultiTimer.h"
#include "FileReplacement.h"
#include "HXMConversion.h"
#include "ResultName.h"
#include "UserMessage.h"

#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cmath>
#include <sstream>

namespace
{
constexpr const char* kNoScalarsMessage = "Selected object does not contain scalar values";
constexpr const char* kRemeshFailedMessage = "Something went wrong in remeshing";
constexpr const char* kNoAverageMessage =
  "Could not compute average edge length of selected object";

} // namespace

//------------------------------------------------------------------------------
bool C3DScene::EstimateAverageEdgeLength(int index, double& length) const
{
  const CMultiTimer::ScopedStage timer("Computing average length");
  length = 0;
  if (!CheckIndex(index))
  {
    kelvora::showError(kNoAverageMessage);
    return false;
  }
  const double average = HMesh::AverageEdgeLength(GetPolyData(index));
  if (average == 0 || !std::isfinite(average))
  {
    kelvora::showError(kNoAverageMessage);
    return false;
  }
  length = average;
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::RemeshSurface(
  int index, bool replaceSource, bool useScalars, double targetEdgeLength)
{
  lastResults_.clear();
  if (!CheckIndex(index))
  {
    return false;
  }
  // Only 0 means "the surface's own average"; a negative length would make every edge too long
  // and split it again in every iteration.
  if (!(targetEdgeLength >= 0) || !std::isfinite(targetEdgeLength))
  {
    std::ostringstream message;
    message << "The target edge length must be 0 (the surface's own average edge length) or "
               "greater, not "
            << targetEdgeLength;
    kelvora::showError(message.str());
    return false;
  }
  if (!CheckHasPolygons(index, "remeshing"))
  {
    return false;
  }
  vtkPolyData* source = GetPolyData(index);
  vtkNew<vtkPolyData> output;
  CHXMRemeshing remeshing;
  remeshing.SetProgressCallback(progressCallback_);
  bool done = false;
  std::string name;
  if (useScalars)
  {
    if (!source->GetPointData()->GetScalars())
    {
      kelvora::showError(kNoScalarsMessage);
      return false;
    }
    vtkNew<vtkPolyData> scalarPolyData;
    scalarPolyData->DeepCopy(source);
    done = remeshing.RemeshUsingScalars(source, scalarPolyData, output);
    name = kelvora::ResultName(GetSurfaceName(index), "_remeshedUsingScalars");
  }
  else
  {
    done = remeshing.RemeshUniform(source, output, targetEdgeLength);
    name = kelvora::ResultName(GetSurfaceName(index), "_UniformRemeshed");
  }
  if (kelvora::interruptRequested())
  {
    // Stopped on request: no result, and the front end says so, not an error message.
    return false;
  }
  if (!done || output->GetNumberOfPolys() == 0)
  {
    kelvora::showError(kRemeshFailedMessage);
    return false;
  }
  if (replaceSource)
  {
    return ReplaceWithResult(index, output, ReplaceMode::DataNameScalars, name, false);
  }
  // The remeshing works on the stored geometry; a new result lies where its source is shown.
  return AddResult(TransformByActor(output, GetActor(index)), name) != nullptr;
}
