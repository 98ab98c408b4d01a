// Kelvora: messages addressed to the user (the desktop program shows them in a modal box).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelvora
{

/// What a user message means.
enum class MessageSeverity
{
  Error,   ///< The command failed; the scene is as it was before.
  Warning, ///< The command completed, but the result is probably not what was wanted.
  Info,
  Debug
};

/// Returns the lower-case name of a severity ("error", "warning", "info", "debug").
const char* severityName(MessageSeverity severity);

/// Receives every user message. The desktop program shows a modal box, kelvora-cli writes the text
/// to stderr, tests record it.
using UserMessageSink = std::function<void(MessageSeverity, const std::string&)>;

/// Shows a message to the user through the installed sink. Without a sink the text and a line end
/// go to the error console stream.
void showUserMessage(MessageSeverity severity, const std::string& text);

/// Shorthand for the message boxes of failed commands.
inline void showError(const std::string& text)
{
  showUserMessage(MessageSeverity::Error, text);
}

/// The beginnings of the messages about files that could not be read or written.
constexpr const char* kReadFailure = "Could not read file";
constexpr const char* kWriteFailure = "Could not write file";

/// "<failure> <path>: <reason>", or "<failure> <path>" when there is no reason.
std::string fileFailure(const char* failure, const std::string& path, const std::string& reason);

/// Installs the sink and returns the previous one; an empty sink restores the default.
UserMessageSink setUserMessageSink(UserMessageSink sink);

/// Records the user messages shown during its lifetime (tests) and restores the previous sink.
class ScopedUserMessageCapture
{
public:
  struct Message
  {
    MessageSeverity severity;
    std::string text;
  };

  ScopedUserMessageCapture();
  ~ScopedUserMessageCapture();
  ScopedUserMessageCapture(const ScopedUserMessageCapture&) = delete;
  ScopedUserMessageCapture& operator=(const ScopedUserMessageCapture&) = delete;

  const std::vector<Message>& messages() const { return messages_; }
  /// The texts of all messages, each followed by '\n'.
  std::string text() const;

private:
  UserMessageSink previous_;
  std::vector<Message> messages_;
};

/// On the thread that creates it, records the user messages shown during its lifetime instead of
/// passing them to the sink; other threads are not affected. Work that runs away from the
/// user-interface thread uses it so that it never opens a box; the front end shows the messages
/// afterwards. Captures nest: the innermost one on a thread records.
class ScopedThreadMessageCapture
{
public:
  using Message = ScopedUserMessageCapture::Message;

  ScopedThreadMessageCapture();
  ~ScopedThreadMessageCapture();
  ScopedThreadMessageCapture(const ScopedThreadMessageCapture&) = delete;
  ScopedThreadMessageCapture& operator=(const ScopedThreadMessageCapture&) = delete;

  const std::vector<Message>& messages() const { return messages_; }
  /// Hands the recorded messages over and forgets them.
  std::vector<Message> takeMessages() { return std::move(messages_); }

private:
  friend void showUserMessage(MessageSeverity severity, const std::string& text);

  ScopedThreadMessageCapture* previous_ = nullptr;
  std::vector<Message> messages_;
};

} // namespace kelvora
