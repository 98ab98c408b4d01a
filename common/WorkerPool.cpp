// Kelvora: one set of worker threads for the whole program.
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace kelvora
{
namespace
{
/// True on the program's worker threads and on a thread while its call runs.
thread_local bool insideTasks = false;

class WorkerPool
{
public:
  WorkerPool()
    : owner_(::getpid())
  {
    const unsigned cores = usableCores();
    // Counts from 1 because the calling thread takes tasks too: 8 usable cores give 7 workers, one
    // core gives none.
    for (unsigned i = 1; i < cores; ++i)
    {
      workers_.emplace_back([this] { work(); });
    }
  }

  ~WorkerPool()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under mutex_, so that a worker between testing its wait condition and falling asleep
      // cannot miss the wake-up.
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
    {
      worker.join();
    }
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads do not survive a fork: in a child process the pid differs from owner_, and waiting for
  // the workers would never end.
  bool usable() const { return !workers_.empty() && ::getpid() == owner_; }

  /// Runs the tasks with the workers; false (nothing run) when another call holds them.
  bool tryRun(std::size_t count, const std::function<void(std::size_t)>& task)
  {
    // Held until the call returns, so that task_, count_ and next_ belong to one call at a time.
    std::unique_lock<std::mutex> submit(submit_, std::try_to_lock);
    if (!submit.owns_lock())
    {
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = &task;
      count_ = count;
      next_ = 0;
      // Counts every worker, even one that will find no task left, so next_ cannot be reset while
      // a worker is still in take().
      busy_ = workers_.size();
      error_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    take();
    std::unique_lock<std::mutex> lock(mutex_);
    // task_ points to the caller's function object, which must outlive its last use by a worker.
    finished_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
    if (error_)
    {
      std::rethrow_exception(error_);
    }
    return true;
  }

private:
  /// Runs tasks of the current call until none is left.
  void take()
  {
    // The atomic increment hands each index to one thread. With count_ = 3 the threads get 0, 1
    // and 2; whoever draws 3 or more stops.
    for (std::size_t k; (k = next_++) < count_;)
    {
      try
      {
        (*task_)(k);
      }
      catch (...)
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_)
        {
          error_ = std::current_exception();
        }
      }
    }
  }

  void work()
  {
    insideTasks = true;
    std::uint64_t seen = 0;
    for (;;)
    {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Comparing generations ignores spurious wake-ups and lets a worker that arrives late
        // still join a call announced before it waited.
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
        {
          return;
        }
        seen = generation_;
      }
      take();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      finished_.notify_one();
    }
  }

  const pid_t owner_;
  std::vector<std::thread> workers_;
  std::mutex submit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{ 0 };
  std::size_t busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
};
} // namespace

//------------------------------------------------------------------------------
void runTasks(std::size_t count, const std::function<void(std::size_t task)>& task)
{
  if (count == 0)
  {
    return;
  }
  if (count > 1 && !insideTasks)
  {
    static WorkerPool pool;
    if (pool.usable())
    {
      // The calling thread runs tasks as well; a nested call from one of them must not try
      // submit_, which this thread already holds.
      insideTasks = true;
      struct Reset
      {
        ~Reset() { insideTasks = false; }
      } reset;
      if (pool.tryRun(count, task))
      {
        return;
      }
    }
  }
  for (std::size_t k = 0; k < count; ++k)
  {
    task(k);
  }
}

//------------------------------------------------------------------------------
unsigned usableCores()
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
  {
    const int count = CPU_COUNT(&mask);
    if (count > 0)
    {
      return static_cast<unsigned>(count);
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace kelvora
