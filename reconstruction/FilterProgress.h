// Kelvora: forwards the progress events of a toolkit filter to a progress callback.
#pragma once

#include "Progress.h"

#include <vtkAlgorithm.h>
#include <vtkCommand.h>

#include <string>
#include <utility>

namespace kelvora
{

/// While it lives, every progress event of `algorithm` calls `callback` with `step` and the
/// algorithm's progress; with an empty callback it does nothing. Build it on the stack around the
/// filter's Update.
class FilterProgress
{
public:
  FilterProgress(vtkAlgorithm* algorithm, ProgressCallback callback, std::string step = {})
    : algorithm_(algorithm)
    , callback_(std::move(callback))
    , step_(std::move(step))
  {
    if (algorithm_ && callback_)
    {
      tag_ = algorithm_->AddObserver(vtkCommand::ProgressEvent, this, &FilterProgress::Forward);
    }
  }
  ~FilterProgress()
  {
    if (tag_ != 0)
    {
      algorithm_->RemoveObserver(tag_);
    }
  }
  FilterProgress(const FilterProgress&) = delete;
  FilterProgress& operator=(const FilterProgress&) = delete;

private:
  void Forward() { callback_(step_, algorithm_->GetProgress()); }

  vtkAlgorithm* algorithm_ = nullptr;
  ProgressCallback callback_;
  std::string step_;
  unsigned long tag_ = 0;
};

} // namespace kelvora
