// Kelvora: the program's console text and user messages as records of Python's logging.
#pragma once

#include "UserMessage.h"

#include <string>
#include <vector>

namespace kelvora::python
{

/// The logger every record goes to.
constexpr const char* kLoggerName = "kelvora";

/// Installs the console handler of the module: from then on the program's progress and
/// diagnostic lines, and its notes on the standard error, are collected (from any thread) instead
/// of printed, until flushLog passes them to Python's logging. Called once, at import.
void installLogHandler();

/// Passes the lines collected so far to the logger: diagnostic lines at INFO, notes meant for the
/// standard error at WARNING. `all` also passes a line that is not finished yet. Needs the GIL.
void flushLog(bool all);

/// Logs a user message at the level of its severity (ERROR, WARNING, INFO, DEBUG). Needs the GIL.
void logMessage(MessageSeverity severity, const std::string& text);

/// Logs every message in order. Needs the GIL.
void logMessages(const std::vector<ScopedThreadMessageCapture::Message>& messages);

} // namespace kelvora::python
