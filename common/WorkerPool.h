// Kelvora: one set of worker threads for the whole program.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvora
{

/// Runs task(0), ..., task(count - 1) on the program's worker threads and the calling thread,
/// and returns once every task has ended; the first exception a task threw is then thrown again.
/// The workers (one fewer than the usable cores) are started on first use and kept, so that passes
/// that split small amounts of work over the cores many times do not start and stop threads each
/// time. Which thread runs a task is not fixed: a task must depend only on its index. A call made
/// from inside a task, while another thread's call is running, or in a child process forked after
/// the workers started, runs its tasks on the calling thread alone.
void runTasks(std::size_t count, const std::function<void(std::size_t task)>& task);

/// The number of cores this process may run on (its affinity mask, as a container's or
/// taskset's CPU set leaves it), at least 1; the machine's count where the mask cannot be read.
/// More threads than that only take turns on the same cores.
unsigned usableCores();

} // namespace kelvora
