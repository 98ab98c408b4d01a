// Kelvora: kelvora-cli's progress bar, its interrupt handling and its timing report.
#include "ConsoleProgress.h"

#include "CMultiTimer.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <iostream>
#include <iterator>
#include <mutex>

#include <unistd.h>

namespace kelvora::cli
{
namespace
{
/// Characters of the bar between the brackets.
constexpr int kBarWidth = 30;

/// What the console shows of the bar. Guarded by barMutex(); the output handler locks it inside
/// the console's own lock, the bar's updates lock only this one, so there is a single order.
struct BarState
{
  // Null while no bar draws. The first drawing bar claims it, and update() ignores calls from a
  // bar that is not the owner.
  ProgressBar* owner = nullptr;
  std::string shown;     ///< the text on the screen, empty when none is
  bool lineOpen = false; ///< the last console text did not end a line
};

std::mutex& barMutex()
{
  // A function-local static is built on first use, and the language makes that safe when several
  // threads get here at once.
  static std::mutex mutex;
  return mutex;
}

BarState& barState()
{
  static BarState state;
  return state;
}

/// Erases the bar from the terminal (with the lock held).
void eraseBar(BarState& state)
{
  if (!state.shown.empty())
  {
    // The blanks overwrite as many characters as the bar put on the screen, and the second
    // carriage return lets the next text start at the left edge.
    std::cerr << '\r' << std::string(state.shown.size(), ' ') << '\r';
    std::cerr.flush();
    state.shown.clear();
  }
}

extern "C" void onStopSignal(int)
{
  // The signal may land between a failing call and the code that reads its errno, so the value is
  // put back before returning.
  const int savedError = errno;
  // A request already pending means an earlier stop has not ended the run yet. _exit() runs no
  // destructors, so the temporary files have to be removed here first.
  if (interruptRequested())
  {
    removeTemporaryFilesNow();
    ::_exit(kInterrupted);
  }
  requestInterrupt();
  static const char note[] =
    "\nkelvora-cli: stopping at the next safe point (interrupt again to stop at once)\n";
  // write() may be called from a signal handler, unlike the buffered streams. The length leaves
  // out the terminating null.
  const ssize_t written = ::write(STDERR_FILENO, note, sizeof note - 1);
  static_cast<void>(written);
  errno = savedError;
}
} // namespace

//------------------------------------------------------------------------------
ProgressBar::ProgressBar(bool requested)
{
  if (!requested || !::isatty(STDERR_FILENO))
  {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(barMutex());
    if (barState().owner)
    {
      return;
    }
    // A second bar finds an owner and returns above with drawing_ still false, so its updates and
    // its destructor do nothing.
    barState() = BarState{ this, "", false };
  }
  this->drawing_ = true;
  // The handler is called with the console's lock held, one text at a time.
  auto previous = std::make_shared<OutputHandler>();
  *previous = setOutputHandler(
    [previous](OutputChannel channel, const std::string& text)
    {
      std::lock_guard<std::mutex> lock(barMutex());
      BarState& state = barState();
      eraseBar(state);
      if (!text.empty())
      {
        // Text such as "It#3 " leaves the line open, so the next update() moves to a new line
        // first. Empty text changes nothing on the screen and keeps the earlier state.
        state.lineOpen = text.back() != '\n';
      }
      if (*previous)
      {
        (*previous)(channel, text);
        return;
      }
      std::ostream& stream = channel == OutputChannel::Standard ? std::cout : std::cerr;
      stream << text;
      stream.flush();
    });
  this->previousHandler_ = previous;
}

//------------------------------------------------------------------------------
ProgressBar::~ProgressBar()
{
  if (!this->drawing_)
  {
    return;
  }
  // Restored before barMutex() is locked: entering the console code with that lock held could
  // reverse the lock order described at BarState.
  setOutputHandler(*this->previousHandler_);
  std::lock_guard<std::mutex> lock(barMutex());
  eraseBar(barState());
  barState() = BarState{};
}

//------------------------------------------------------------------------------
std::string ProgressBar::text(const std::string& step, double fraction)
{
  // Written as a negation so that NaN is caught too; converting NaN to int further down would be
  // undefined.
  if (!(fraction >= 0))
  {
    fraction = 0;
  }
  fraction = std::min(fraction, 1.0);
  // Rounding down keeps the bar from looking finished early: 0.999 gives 29 of 30 marks and 99%.
  // The clamping keeps the percentage within three digits, so the padding below cannot go
  // negative.
  const int filled = static_cast<int>(std::floor(fraction * kBarWidth));
  const int percent = static_cast<int>(std::floor(fraction * 100));
  const std::string number = std::to_string(percent);
  return step + " [" + std::string(static_cast<std::size_t>(filled), '#') +
    std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "] " +
    std::string(3 - number.size(), ' ') + number + "%";
}

//------------------------------------------------------------------------------
void ProgressBar::update(const std::string& step, double fraction)
{
  if (!this->drawing_)
  {
    return;
  }
  const std::string line = text(step, fraction);
  std::lock_guard<std::mutex> lock(barMutex());
  BarState& state = barState();
  if (state.owner != this || line == state.shown)
  {
    return;
  }
  // A diagnostic line without its end yet ("It#3 ") keeps its own line.
  std::string drawn = state.lineOpen ? "\n\r" : "\r";
  drawn += line;
  // A shorter text would leave the tail of the old one visible: going from 50 to 45 characters
  // adds five blanks.
  if (state.shown.size() > line.size())
  {
    drawn += std::string(state.shown.size() - line.size(), ' ');
  }
  std::cerr << drawn;
  std::cerr.flush();
  state.shown = line;
  state.lineOpen = false;
}

//------------------------------------------------------------------------------
std::function<void(const std::string& step, double fraction)> progressCallback()
{
  return [](const std::string& step, double fraction)
  {
    ProgressBar* bar = nullptr;
    {
      // The lock ends with this block because update() takes the same mutex, which is not
      // recursive; calling it with the lock held would deadlock.
      std::lock_guard<std::mutex> lock(barMutex());
      bar = barState().owner;
    }
    if (bar)
    {
      bar->update(step, fraction);
    }
  };
}

//------------------------------------------------------------------------------
std::string timingsReport()
{
  const std::vector<CMultiTimer::Record> records = CMultiTimer::Instance().GetRecords();
  std::size_t width = std::string("Stage").size();
  for (const CMultiTimer::Record& record : records)
  {
    width = std::max(width, record.name.size());
  }
  std::string report;
  const auto row = [&report, width](
                     const std::string& stage, const std::string& count, const std::string& total)
  {
    // width is at least the length of every stage name and of the header, so this unsigned
    // subtraction cannot wrap. The 2 is the gap before the next column.
    std::string line = stage + std::string(width - stage.size() + 2, ' ');
    // A count of "42" gets four blanks. Longer texts than the column allows widen the row instead
    // of wrapping the unsigned subtraction.
    line += std::string(count.size() < 6 ? 6 - count.size() : 0, ' ') + count;
    line += std::string(total.size() < 14 ? 14 - total.size() : 0, ' ') + total;
    report += line + "\n";
  };
  row("Stage", "Count", "Total (s)");
  for (const CMultiTimer::Record& record : records)
  {
    if (record.count == 0)
    {
      continue;
    }
    char total[32];
    // to_chars ignores the locale and writes no terminating null, so the string is cut at
    // written.ptr.
    const auto written =
      std::to_chars(std::begin(total), std::end(total), record.total, std::chars_format::fixed, 3);
    row(record.name, std::to_string(record.count), std::string(total, written.ptr));
  }
  return report;
}

//------------------------------------------------------------------------------
void installInterruptHandlers()
{
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, many system calls cut short by the signal resume instead of failing with
  // EINTR, so the first signal does not turn a read or write into an error.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace kelvora::cli
