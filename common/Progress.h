// Kelvora: the progress report of a long step, shared by every layer.
#pragma once

#include <functional>
#include <string>

namespace kelvora
{

/// Progress of a long step: its name and the fraction done (0 to 1). Steps that take one call it
/// at their progress points, on the thread that runs them; an empty callback is not called.
using ProgressCallback = std::function<void(const std::string& step, double fraction)>;

/// The short reason a step gives when it stopped because kelvora::interruptRequested() was set.
constexpr const char* kStoppedReason = "stopped";

} // namespace kelvora
