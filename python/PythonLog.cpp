// Kelvora: the program's console text and user messages as records of Python's logging.
#include "PythonLog.h"

#include "ConsoleOutput.h"

#include <pybind11/pybind11.h>

#include <mutex>

namespace py = pybind11;

namespace kelvora::python
{
namespace
{
/// Python's logging levels.
constexpr int kDebug = 10;
constexpr int kInfo = 20;
constexpr int kWarning = 30;
constexpr int kError = 40;

// Shared by the printing threads and flushLog under one mutex. Each channel has its own unfinished
// line, so fragments of the two channels do not mix.
struct CollectedText
{
  std::mutex mutex;
  std::string pending[2]; ///< the unfinished line of each channel
  std::vector<std::pair<OutputChannel, std::string>> lines;
};

CollectedText& collected()
{
  static CollectedText text;
  return text;
}

int channelIndex(OutputChannel channel)
{
  return channel == OutputChannel::Standard ? 0 : 1;
}

// Runs on whichever thread prints, perhaps without the GIL, so it only stores text and calls no
// Python. "ab" followed by "c\nd" stores the line "abc" and keeps "d" pending.
void collect(OutputChannel channel, const std::string& text)
{
  CollectedText& state = collected();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string& pending = state.pending[channelIndex(channel)];
  for (const char c : text)
  {
    // A carriage return starts a line that overwrites the last one: here it ends that line.
    if (c == '\n' || c == '\r')
    {
      // Blank lines are dropped, which also makes "\r\n" end one line and not two.
      if (!pending.empty())
      {
        state.lines.emplace_back(channel, pending);
        pending.clear();
      }
      continue;
    }
    pending += c;
  }
}

void log(int level, const std::string& text)
{
  // Looked up once; release() gives up ownership, so no destructor touches the Python object at
  // exit, when the interpreter may be gone.
  static const py::handle logger =
    py::module_::import("logging").attr("getLogger")(kLoggerName).release();
  // The text is an argument of "%s", so a percent sign in it is not read as a format.
  logger.attr("log")(level, "%s", text);
}
} // namespace

//------------------------------------------------------------------------------
void installLogHandler()
{
  setOutputHandler(collect);
}

//------------------------------------------------------------------------------
void flushLog(bool all)
{
  std::vector<std::pair<OutputChannel, std::string>> lines;
  {
    CollectedText& state = collected();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Taken out under the lock but logged after it is released: logging runs Python code, and a
    // line printed meanwhile must be able to enter collect().
    lines.swap(state.lines);
    if (all)
    {
      for (const OutputChannel channel : { OutputChannel::Standard, OutputChannel::Error })
      {
        std::string& pending = state.pending[channelIndex(channel)];
        if (!pending.empty())
        {
          lines.emplace_back(channel, pending);
          pending.clear();
        }
      }
    }
  }
  for (const auto& [channel, line] : lines)
  {
    log(channel == OutputChannel::Standard ? kInfo : kWarning, line);
  }
}

//------------------------------------------------------------------------------
void logMessage(MessageSeverity severity, const std::string& text)
{
  switch (severity)
  {
    case MessageSeverity::Error:
      log(kError, text);
      return;
    case MessageSeverity::Warning:
      log(kWarning, text);
      return;
    case MessageSeverity::Info:
      log(kInfo, text);
      return;
    case MessageSeverity::Debug:
      log(kDebug, text);
      return;
  }
}

//------------------------------------------------------------------------------
void logMessages(const std::vector<ScopedThreadMessageCapture::Message>& messages)
{
  for (const auto& message : messages)
  {
    logMessage(message.severity, message.text);
  }
}

} // namespace kelvora::python
