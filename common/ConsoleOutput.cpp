// Kelvora: console output of progress and diagnostic lines.
#include "ConsoleOutput.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <new>

#include <pthread.h>

namespace kelvora
{
namespace
{
// Guards the handler and serialises writes, so lines from worker threads do not interleave.
// It is held across fork() and made afresh in the child (see readIsolated), so a child never
// inherits it locked by a thread that does not exist there.
std::mutex& outputMutex()
{
  static std::mutex* mutex = []
  {
    static std::mutex instance;
    pthread_atfork(
      [] { instance.lock(); }, [] { instance.unlock(); }, [] { new (&instance) std::mutex; });
    return &instance;
  }();
  return *mutex;
}

std::atomic<bool>& diagnosticsToError()
{
  static std::atomic<bool> toError{ false };
  return toError;
}

OutputHandler& currentHandler()
{
  static OutputHandler handler;
  return handler;
}

void write(OutputChannel channel, const std::string& text)
{
  std::lock_guard<std::mutex> lock(outputMutex());
  if (const OutputHandler& handler = currentHandler())
  {
    handler(channel, text);
    return;
  }
  std::ostream& stream = channel == OutputChannel::Standard ? std::cout : std::cerr;
  stream << text;
  stream.flush();
}
} // namespace

void writeOutput(const std::string& text)
{
  write(diagnosticsToError().load() ? OutputChannel::Error : OutputChannel::Standard, text);
}

void writeResult(const std::string& text)
{
  write(OutputChannel::Standard, text);
}

bool setDiagnosticsToError(bool toError)
{
  return diagnosticsToError().exchange(toError);
}

void writeError(const std::string& text)
{
  write(OutputChannel::Error, text);
}

OutputHandler setOutputHandler(OutputHandler handler)
{
  std::lock_guard<std::mutex> lock(outputMutex());
  OutputHandler previous = std::move(currentHandler());
  currentHandler() = std::move(handler);
  return previous;
}

ScopedOutputCapture::ScopedOutputCapture()
{
  previous_ = setOutputHandler([this](OutputChannel channel, const std::string& text)
    { (channel == OutputChannel::Standard ? standard_ : error_) += text; });
}

ScopedOutputCapture::~ScopedOutputCapture()
{
  setOutputHandler(std::move(previous_));
}

std::string ScopedOutputCapture::standardText() const
{
  std::lock_guard<std::mutex> lock(outputMutex());
  return standard_;
}

std::string ScopedOutputCapture::errorText() const
{
  std::lock_guard<std::mutex> lock(outputMutex());
  return error_;
}

} // namespace kelvora
