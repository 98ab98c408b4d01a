// Kelvora: notices the errors a toolkit pipeline reports while an operation runs it.
#pragma once

#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkAlgorithm;
class vtkCallbackCommand;
class vtkObject;

namespace kelvora
{

/// While it lives, observes vtkCommand::ErrorEvent on `algorithm`, on every algorithm upstream of
/// it and on their executives. An observed error is recorded instead of being printed, so a failed
/// run gives one summarised message instead of a page of toolkit output. Build it after the
/// pipeline is connected.
class FilterErrorWatch
{
public:
  explicit FilterErrorWatch(vtkAlgorithm* algorithm);
  ~FilterErrorWatch();
  FilterErrorWatch(const FilterErrorWatch&) = delete;
  FilterErrorWatch& operator=(const FilterErrorWatch&) = delete;

  /// True once any watched object reported an error.
  bool failed() const { return !errors_.empty(); }
  /// The first error a filter reported, in one line without the toolkit's source location and
  /// object address ("Dataset is non-manifold and cannot be subdivided."). Errors of a filter win
  /// over the executive's generic "returned failure"; empty when nothing failed.
  std::string reason() const;

private:
  struct Observed
  {
    vtkSmartPointer<vtkObject> object;
    unsigned long tag = 0;
    bool executive = false;
  };
  struct Error
  {
    std::string text;
    bool executive = false;
  };
  void watch(vtkObject* object, bool executive);
  void watchPipeline(vtkAlgorithm* algorithm);
  static void Record(vtkObject* caller, unsigned long event, void* clientData, void* callData);

  std::vector<Observed> observed_;
  std::vector<Error> errors_;
  vtkNew<vtkCallbackCommand> command_;
};

/// Updates `algorithm` under a FilterErrorWatch. On an error, or when the update fails, shows
/// "<failure>: <reason>" as an error message and returns false.
bool runFilter(vtkAlgorithm* algorithm, const std::string& failure);

} // namespace kelvora
