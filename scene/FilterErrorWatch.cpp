// Kelvora: notices the errors a toolkit pipeline reports while an operation runs it.
#include "FilterErrorWatch.h"

#include "UserMessage.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>

#include <algorithm>

namespace kelvora
{
namespace
{
/// The toolkit's error text is "ERROR: In <file>, line <n>\n<Class> (<address>): <message>\n\n";
/// keep only the message, on one line.
std::string summarised(std::string text)
{
  // Drops the first line with the source location. A text that starts this way but has no line
  // break leaves nothing to show.
  if (text.compare(0, 7, "ERROR: ") == 0)
  {
    const auto lineEnd = text.find('\n');
    text = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
  }
  if (const auto address = text.find("): "); address != std::string::npos)
  {
    const auto open = text.rfind(" (", address);
    // The class and address prefix is cut when it stands on the first line. "vtkFoo (0x55): Bad
    // input" becomes "Bad input", while a "): " further down belongs to the message and stays.
    if (open != std::string::npos && text.find('\n') > address)
    {
      text = text.substr(address + 3);
    }
  }
  // One line: the first non-empty one, trimmed.
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
  {
    return {};
  }
  // Without a line break the search gives npos, and the count is then larger than the rest, so
  // substr takes everything to the end.
  text = text.substr(start, text.find_first_of("\r\n", start) - start);
  const auto end = text.find_last_not_of(" \t");
  return text.substr(0, end + 1);
}
} // namespace

//------------------------------------------------------------------------------
FilterErrorWatch::FilterErrorWatch(vtkAlgorithm* algorithm)
{
  // The callback reaches this object through the raw pointer set as client data, so the watch must
  // stay at one address while it observes.
  command_->SetCallback(&FilterErrorWatch::Record);
  command_->SetClientData(this);
  watchPipeline(algorithm);
}

//------------------------------------------------------------------------------
FilterErrorWatch::~FilterErrorWatch()
{
  // The observed objects can outlive the watch; an observer left behind would call Record with a
  // dangling pointer.
  for (const Observed& observed : observed_)
  {
    observed.object->RemoveObserver(observed.tag);
  }
}

//------------------------------------------------------------------------------
void FilterErrorWatch::watch(vtkObject* object, bool executive)
{
  // A second observer on the same object would record one error twice.
  if (!object ||
    std::any_of(observed_.begin(), observed_.end(),
      [object](const Observed& observed) { return observed.object == object; }))
  {
    return;
  }
  const unsigned long tag = object->AddObserver(vtkCommand::ErrorEvent, command_);
  observed_.push_back({ object, tag, executive });
}

//------------------------------------------------------------------------------
void FilterErrorWatch::watchPipeline(vtkAlgorithm* algorithm)
{
  if (!algorithm)
  {
    return;
  }
  const std::size_t before = observed_.size();
  watch(algorithm, false);
  // The list did not grow, so this algorithm was visited before. If A feeds B and C, and both feed
  // D, the walk from D reaches A twice and stops here the second time.
  if (observed_.size() == before)
  {
    return; // already watched (a pipeline that joins again)
  }
  watch(algorithm->GetExecutive(), true);
  for (int port = 0; port < algorithm->GetNumberOfInputPorts(); ++port)
  {
    for (int connection = 0; connection < algorithm->GetNumberOfInputConnections(port);
         ++connection)
    {
      watchPipeline(algorithm->GetInputAlgorithm(port, connection));
    }
  }
}

//------------------------------------------------------------------------------
void FilterErrorWatch::Record(vtkObject* caller, unsigned long, void* clientData, void* callData)
{
  auto* self = static_cast<FilterErrorWatch*>(clientData);
  const auto found = std::find_if(self->observed_.begin(), self->observed_.end(),
    [caller](const Observed& observed) { return observed.object == caller; });
  // A caller that is not in the list counts as a filter, so its text can still become the reason.
  const bool executive = found != self->observed_.end() && found->executive;
  const char* text = static_cast<const char*>(callData);
  self->errors_.push_back({ summarised(text ? text : ""), executive });
}

//------------------------------------------------------------------------------
std::string FilterErrorWatch::reason() const
{
  for (const Error& error : errors_)
  {
    if (!error.executive && !error.text.empty())
    {
      return error.text;
    }
  }
  // Reached with errors when they came from executives or had no text left after the summary.
  return errors_.empty() ? std::string() : std::string("the filter failed");
}

//------------------------------------------------------------------------------
bool runFilter(vtkAlgorithm* algorithm, const std::string& failure)
{
  FilterErrorWatch watch(algorithm);
  // The executive's Update returns a success value, which the algorithm's own Update does not.
  const bool updated = algorithm->GetExecutive()->Update() != 0;
  // Both tests are needed: a filter may report an error and still finish its update as successful.
  if (updated && !watch.failed())
  {
    return true;
  }
  const std::string reason = watch.failed() ? watch.reason() : "the filter failed";
  showError(failure + ": " + reason);
  return false;
}

} // namespace kelvora
