// The program's worker threads: every task runs once, whoever calls, and a failure comes back.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Every index runs exactly once, for calls of many sizes one after the other, from two threads
// at once, and from inside a task (which then runs its own tasks itself).
TEST(WorkerPool, EveryTaskRunsOnceWhoeverCalls)
{
  const auto check = [](std::size_t count)
  {
    std::vector<std::atomic<int>> runs(count);
    kelvora::runTasks(count, [&](std::size_t k) { ++runs[k]; });
    for (std::size_t k = 0; k < count; ++k)
    {
      if (runs[k] != 1)
      {
        return false;
      }
    }
    return true;
  };
  for (std::size_t count : { 0u, 1u, 2u, 7u, 100u, 5000u })
  {
    EXPECT_TRUE(check(count)) << count;
  }
  std::atomic<int> failures{ 0 };
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t)
  {
    callers.emplace_back(
      [&]
      {
        for (int round = 0; round < 200; ++round)
        {
          failures += check(37) ? 0 : 1;
        }
      });
  }
  for (std::thread& caller : callers)
  {
    caller.join();
  }
  EXPECT_EQ(failures, 0);
  std::atomic<int> inner{ 0 };
  kelvora::runTasks(8, [&](std::size_t) { kelvora::runTasks(5, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner, 40);
}

// A task's exception reaches the caller after the other tasks ran, and the workers go on serving.
TEST(WorkerPool, AFailingTaskThrowsInTheCaller)
{
  std::atomic<int> ran{ 0 };
  EXPECT_THROW(kelvora::runTasks(50,
                 [&](std::size_t k)
                 {
                   ++ran;
                   if (k == 17)
                   {
                     throw std::runtime_error("task 17");
                   }
                 }),
    std::runtime_error);
  EXPECT_EQ(ran, 50);
  std::atomic<int> after{ 0 };
  kelvora::runTasks(20, [&](std::size_t) { ++after; });
  EXPECT_EQ(after, 20);
}
} // namespace
