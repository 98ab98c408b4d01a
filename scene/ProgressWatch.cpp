// Kelvora: forwards the progress of a toolkit filter to the scene's progress callback.
#include "ProgressWatch.h"

#include "FileReplacement.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>

namespace kelvora
{

//------------------------------------------------------------------------------
ProgressWatch::ProgressWatch(
  vtkAlgorithm* algorithm, const ProgressCallback& callback, std::string step)
  : algorithm_(algorithm)
  , callback_(callback)
  , step_(std::move(step))
{
  // Without an algorithm tag_ stays 0, and the destructor has nothing to remove.
  if (!algorithm_)
  {
    return;
  }
  command_->SetCallback(&ProgressWatch::Forward);
  // The command keeps a bare pointer to this watch, which is why the destructor must remove the
  // observer.
  command_->SetClientData(this);
  tag_ = algorithm_->AddObserver(vtkCommand::ProgressEvent, command_);
}

//------------------------------------------------------------------------------
ProgressWatch::~ProgressWatch()
{
  // VTK numbers observers from 1, so 0 means that none was added.
  if (tag_ != 0)
  {
    algorithm_->RemoveObserver(tag_);
  }
}

//------------------------------------------------------------------------------
void ProgressWatch::Forward(vtkObject* caller, unsigned long, void* clientData, void*)
{
  auto* watch = static_cast<ProgressWatch*>(clientData);
  auto* algorithm = vtkAlgorithm::SafeDownCast(caller);
  if (!algorithm)
  {
    return;
  }
  // Tested before the callback: an interrupt requested inside the callback takes effect at the
  // next progress event.
  if (interruptRequested())
  {
    algorithm->SetAbortExecute(1);
  }
  if (watch->callback_)
  {
    watch->callback_(watch->step_, algorithm->GetProgress());
  }
}

} // namespace kelvora
