// Kelvora: kelvora-cli's progress bar, its interrupt handling and its timing report.
#pragma once

#include "ConsoleOutput.h"

#include <functional>
#include <memory>
#include <string>

namespace kelvora::cli
{

/// While it lives and is drawing, a progress bar on the standard error: "STEP [#####     ]  42%",
/// redrawn in place with a carriage return. It draws only when asked to and the standard error
/// is a terminal. Every other console line first erases the bar (it comes back at the next
/// update), so that messages and results never run into it. One bar at a time.
class ProgressBar
{
public:
  /// A bar that draws when `requested` and the standard error is a terminal.
  explicit ProgressBar(bool requested);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  /// True when the bar draws.
  bool drawing() const { return drawing_; }

  /// Shows `step` done to `fraction` (0 to 1, clamped). Redraws only when the text changes.
  void update(const std::string& step, double fraction);

  /// The text of the bar for a step and fraction, without the carriage return.
  static std::string text(const std::string& step, double fraction);

private:
  bool drawing_ = false;
  std::shared_ptr<OutputHandler> previousHandler_; ///< restored when the bar goes
};

/// The progress callback the commands hand to their scene: it feeds the bar of the running
/// command, if one draws.
std::function<void(const std::string& step, double fraction)> progressCallback();

/// The named timers of this run, one line each after a header: stage, count, total seconds.
std::string timingsReport();

/// Makes SIGINT and SIGTERM request a stop (kelvora::requestInterrupt): the command stops at its
/// next progress point, writes no file and kelvora-cli exits with kInterrupted. A second signal
/// removes the temporary files of writes in progress and ends the program at once, with the same
/// exit code.
void installInterruptHandlers();

} // namespace kelvora::cli
