// Kelvora: messages addressed to the user.
#include "UserMessage.h"

#include "ConsoleOutput.h"

#include <mutex>

namespace kelvora
{
namespace
{
// Sends each user message to the calling thread's innermost capture, else to the installed sink,
// else to the error stream. The sink is shared by all threads and is read and replaced under one
// mutex, while the thread captures form a chain per thread and need no lock to be found. Both
// capture classes put back what they replaced, so nested captures must end in the reverse order of
// their creation.
std::mutex& sinkMutex()
{
  static std::mutex mutex;
  return mutex;
}

UserMessageSink& currentSink()
{
  // A static inside the function is built on first use, so the sink is ready even for a caller
  // that runs during static initialisation.
  static UserMessageSink sink;
  return sink;
}

/// The innermost capture of the calling thread, or null.
thread_local ScopedThreadMessageCapture* threadCapture = nullptr;
} // namespace

const char* severityName(MessageSeverity severity)
{
  switch (severity)
  {
    case MessageSeverity::Error:
      return "error";
    case MessageSeverity::Warning:
      return "warning";
    case MessageSeverity::Info:
      return "info";
    case MessageSeverity::Debug:
      return "debug";
  }
  return "unknown";
}

void showUserMessage(MessageSeverity severity, const std::string& text)
{
  if (threadCapture)
  {
    threadCapture->messages_.push_back({ severity, text });
    return;
  }
  UserMessageSink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    // The sink is copied under the lock and called after its release, so it may itself show a
    // message or install another sink without deadlocking on the mutex.
    sink = currentSink();
  }
  if (sink)
  {
    sink(severity, text);
  }
  else
  {
    writeError(text + "\n");
  }
}

UserMessageSink setUserMessageSink(UserMessageSink sink)
{
  std::lock_guard<std::mutex> lock(sinkMutex());
  UserMessageSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

ScopedUserMessageCapture::ScopedUserMessageCapture()
{
  // The lambda holds the address of this object, so the sink must be replaced before the object
  // ends, as the destructor does.
  previous_ = setUserMessageSink(
    [this](MessageSeverity severity, const std::string& text) {
      messages_.push_back({ severity, text });
    });
}

ScopedUserMessageCapture::~ScopedUserMessageCapture()
{
  setUserMessageSink(std::move(previous_));
}

ScopedThreadMessageCapture::ScopedThreadMessageCapture()
  : previous_(threadCapture)
{
  threadCapture = this;
}

ScopedThreadMessageCapture::~ScopedThreadMessageCapture()
{
  threadCapture = previous_;
}

std::string ScopedUserMessageCapture::text() const
{
  std::string all;
  for (const Message& message : messages_)
  {
    all += message.text + "\n";
  }
  return all;
}

std::string fileFailure(const char* failure, const std::string& path, const std::string& reason)
{
  return std::string(failure) + " " + path + (reason.empty() ? "" : ": " + reason);
}

} // namespace kelvora
