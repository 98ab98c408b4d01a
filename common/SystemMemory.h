// Kelvora: what the system says about its memory.
#pragma once

namespace kelvora
{

/// Bytes of physical memory the system says are available (MemAvailable of /proc/meminfo); -1
/// when it does not say.
long long AvailableMemoryBytes();

} // namespace kelvora
