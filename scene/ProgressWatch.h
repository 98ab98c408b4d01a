// Kelvora: forwards the progress of a toolkit filter to the scene's progress callback while an
// operation runs.
#pragma once

#include "Progress.h"

#include <vtkNew.h>

#include <string>

class vtkAlgorithm;
class vtkCallbackCommand;
class vtkObject;

namespace kelvora
{

/// While it lives, every progress event of `algorithm` calls `callback` with `step` and the
/// algorithm's progress (an empty callback is not called). Each progress event is also a point
/// where the algorithm stops once an interrupt was requested (kelvora::requestInterrupt): its
/// AbortExecute flag is set, and the caller sees kelvora::interruptRequested() afterwards.
class ProgressWatch
{
public:
  ProgressWatch(vtkAlgorithm* algorithm, const ProgressCallback& callback, std::string step);
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

private:
  static void Forward(vtkObject* caller, unsigned long event, void* clientData, void* callData);

  vtkAlgorithm* algorithm_ = nullptr;
  const ProgressCallback& callback_;
  std::string step_;
  vtkNew<vtkCallbackCommand> command_;
  unsigned long tag_ = 0;
};

} // namespace kelvora
