// Kelvora: the scene's undo history.
#include "C3DScene.h"

#include "CSurfaceObject.h"
#include "SystemMemory.h"

#include <vtkLookupTable.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <utility>

namespace
{
/// The history may hold this share of the memory available when the scene is made.
constexpr double kUndoShareOfMemory = 0.25;
/// The limit when the system does not say what it has.
constexpr double kFallbackUndoLimit = 1024.0 * 1024.0 * 1024.0;
// The toolkit reports the memory of a data set in units of 1024 bytes.
constexpr double kBytesPerKiB = 1024.0;

double defaultUndoLimit()
{
  // With 16 GiB available the history may take 4 GiB; a reported 0 selects the fixed 1 GiB.
  const double available = static_cast<double>(kelvora::AvailableMemoryBytes());
  return available > 0 ? kUndoShareOfMemory * available : kFallbackUndoLimit;
}
} // namespace

//------------------------------------------------------------------------------
C3DScene::HistoryStep C3DScene::CurrentStep(const std::string& description)
{
  HistoryStep step;
  step.description = description;
  step.scalarBarVisible = scalarBarVisible_;
  step.lastMirrorIndex = lastMirrorIndex_;
  for (const auto& surface : surfaces_)
  {
    // The step holds copies, so later edits of the scene's surfaces do not reach the history. Its
    // byte count covers the poly data alone, and a surface without any adds nothing.
    step.surfaces.push_back(surface->MakeCopy(lookupTable_.Get(), &colorManager_));
    if (vtkPolyData* data = step.surfaces.back()->GetPolyData())
    {
      step.bytes += kBytesPerKiB * static_cast<double>(data->GetActualMemorySize());
    }
  }
  return step;
}

//------------------------------------------------------------------------------
void C3DScene::RestoreStep(HistoryStep& step)
{
  // The old actors have to leave the renderer while surfaces_ still lists them; after the move
  // below they could no longer be found. The move also empties the step, so a step can be restored
  // once.
  for (const auto& surface : surfaces_)
  {
    renderer_->RemoveActor(surface->GetActor());
  }
  surfaces_ = std::move(step.surfaces);
  for (const auto& surface : surfaces_)
  {
    renderer_->AddActor(surface->GetActor());
  }
  ++structureVersion_;
  lastMirrorIndex_ = step.lastMirrorIndex;
  lastResults_.clear();
  SetScalarBarVisible(step.scalarBarVisible);
  UpdateAxesLength();
}

//------------------------------------------------------------------------------
void C3DScene::KeepHistoryWithinLimit()
{
  // Zero or less means that no limit is set yet; the default is worked out here, on first need,
  // and then kept.
  if (undoMemoryLimit_ <= 0)
  {
    undoMemoryLimit_ = defaultUndoLimit();
  }
  // The oldest steps go first: those of Undo, then those of Redo from the farthest.
  while (!undoSteps_.empty() && GetUndoMemoryUsed() > undoMemoryLimit_)
  {
    // Both lists count towards the limit. With undo steps of 300, 300 and 300 MB and a limit of
    // 700 MB, the first one goes and 600 MB stay. A single step above the limit is dropped as
    // well, which leaves nothing to undo.
    undoSteps_.erase(undoSteps_.begin());
  }
  while (!redoSteps_.empty() && GetUndoMemoryUsed() > undoMemoryLimit_)
  {
    redoSteps_.erase(redoSteps_.begin());
  }
}

//------------------------------------------------------------------------------
void C3DScene::RecordUndoStep(const std::string& description)
{
  // The step holds the scene as it is now, so the call belongs before the change it describes.
  // Redo steps are cleared before the limit is applied, so that their bytes do not push out undo
  // steps.
  undoSteps_.push_back(CurrentStep(description));
  redoSteps_.clear();
  KeepHistoryWithinLimit();
}

//------------------------------------------------------------------------------
void C3DScene::DropLastUndoStep()
{
  // The redo steps that RecordUndoStep() cleared do not come back with this.
  if (!undoSteps_.empty())
  {
    undoSteps_.pop_back();
  }
}

//------------------------------------------------------------------------------
bool C3DScene::StepAcross(std::vector<HistoryStep>& from, std::vector<HistoryStep>& to)
{
  if (from.empty())
  {
    return false;
  }
  // The state now becomes the step that leads back, under the same description.
  HistoryStep step = std::move(from.back());
  // The step is taken off its list before the limit is applied, so trimming cannot drop the one
  // being restored. CurrentStep() has to run before RestoreStep(), which replaces the surfaces it
  // copies.
  from.pop_back();
  to.push_back(CurrentStep(step.description));
  RestoreStep(step);
  KeepHistoryWithinLimit();
  return true;
}

bool C3DScene::Undo()
{
  return StepAcross(undoSteps_, redoSteps_);
}

bool C3DScene::Redo()
{
  return StepAcross(redoSteps_, undoSteps_);
}

//------------------------------------------------------------------------------
std::string C3DScene::GetUndoDescription() const
{
  return undoSteps_.empty() ? std::string() : undoSteps_.back().description;
}

std::string C3DScene::GetRedoDescription() const
{
  return redoSteps_.empty() ? std::string() : redoSteps_.back().description;
}

//------------------------------------------------------------------------------
void C3DScene::SetUndoMemoryLimit(double bytes)
{
  // A lower limit drops steps at once; zero or less brings back the default.
  undoMemoryLimit_ = bytes;
  KeepHistoryWithinLimit();
}

//------------------------------------------------------------------------------
double C3DScene::GetUndoMemoryUsed() const
{
  // The sum is formed anew on each call, so no running total has to follow the changes of the two
  // lists.
  double bytes = 0;
  for (const auto* steps : { &undoSteps_, &redoSteps_ })
  {
    for (const HistoryStep& step : *steps)
    {
      bytes += step.bytes;
    }
  }
  return bytes;
}
