// Kelvora: console output of progress and diagnostic lines.
#pragma once

#include <functional>
#include <string>

namespace kelvora
{

/// The two console streams of the program: results, progress and diagnostic lines go to Standard,
/// failure notes to Error (and diagnostics too, when the program asks for that).
enum class OutputChannel
{
  Standard,
  Error
};

/// Receives every piece of console text. The text is passed on unchanged: it carries its own
/// line ends, and a progress line that overwrites the previous one starts with '\r'.
using OutputHandler = std::function<void(OutputChannel, const std::string&)>;

/// Writes a progress or diagnostic line to the standard output (through the installed handler, if
/// any), or to the standard error while diagnostics are sent there (setDiagnosticsToError).
void writeOutput(const std::string& text);

/// Writes a result (a name, a report, a matrix) to the standard output, wherever diagnostics go.
void writeResult(const std::string& text);

/// Sends the lines of writeOutput to the standard error (true) or the standard output (false, the
/// default) and returns the previous setting. kelvora-cli sends them to the standard error, so
/// that its standard output holds only results and can be piped.
bool setDiagnosticsToError(bool toError);

/// Writes to the standard error (through the installed handler, if any).
void writeError(const std::string& text);

/// Installs a handler for all console text and returns the previous one. An empty handler restores
/// the default: std::cout and std::cerr. Safe to call from any thread; handlers are called one at
/// a time.
OutputHandler setOutputHandler(OutputHandler handler);

/// Captures console text for the lifetime of the object (tests, log panes) and restores the
/// previous handler afterwards.
class ScopedOutputCapture
{
public:
  ScopedOutputCapture();
  ~ScopedOutputCapture();
  ScopedOutputCapture(const ScopedOutputCapture&) = delete;
  ScopedOutputCapture& operator=(const ScopedOutputCapture&) = delete;

  std::string standardText() const;
  std::string errorText() const;

private:
  OutputHandler previous_;
  std::string standard_;
  std::string error_;
};

} // namespace kelvora
