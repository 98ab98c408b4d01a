/*
 * Checks a table of named timers. A Start and Stop pair adds one measurement to the record of that
 * name, and Find or GetRecords hand back copies or lists of records for inspection. The tests
 * cover timers that nest, a table that fills up, the process-wide instance and reading while other
 * threads are timing.
 */
#include "CMultiTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
TEST(MultiTimer, RecordsElapsedTimeAndCount)
{
  CMultiTimer timers;
  timers.Start("ICP Closest Points", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timers.Stop("ICP Closest Points");
  timers.Start("ICP Closest Points");
  timers.Stop("ICP Closest Points");

  CMultiTimer::Record record;
  ASSERT_TRUE(timers.Find("ICP Closest Points", record));
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(record.level, 1); // the second Start set the default level again
  // The ring keeps the first measurement, the one with the 5 ms sleep, in entry 0; the bound of 4
  // ms leaves some slack for the clock. The second pair encloses no work, so for lastElapsed only
  // the sign can be checked.
  EXPECT_GE(record.ring[0], 0.004);
  EXPECT_GE(record.lastElapsed, 0.0);
  EXPECT_EQ(timers.GetNumberOfTimers(), 1);
}

TEST(MultiTimer, StopsByNameWhenOtherTimerWasLast)
{
  CMultiTimer timers;
  timers.Start("outer");
  timers.Start("inner");
  timers.Stop("inner");
  // The timer started last was "inner", so this Stop has to find its record by name.
  timers.Stop("outer");
  timers.Stop("never started"); // silently ignored
  CMultiTimer::Record outer;
  ASSERT_TRUE(timers.Find("outer", outer));
  EXPECT_EQ(outer.count, 1);
  CMultiTimer::Record missing;
  EXPECT_FALSE(timers.Find("never started", missing));
}

TEST(MultiTimer, RingWrapsAndSlotsRunOut)
{
  CMultiTimer timers;
  // Five more pairs than the ring has entries: old measurements are overwritten, but count must
  // keep growing past kRingSize.
  for (int i = 0; i < CMultiTimer::kRingSize + 5; ++i)
  {
    timers.Start("loop");
    timers.Stop("loop");
  }
  CMultiTimer::Record loop;
  ASSERT_TRUE(timers.Find("loop", loop));
  EXPECT_EQ(loop.count, CMultiTimer::kRingSize + 5);

  // "loop" already holds a slot, and twice kSlots new names cannot all fit. They are never
  // stopped, since Start alone takes up a slot.
  for (int i = 0; i < 2 * CMultiTimer::kSlots; ++i)
  {
    timers.Start("timer " + std::to_string(i));
  }
  // One slot always stays unused; timers beyond that are silently not recorded.
  EXPECT_EQ(timers.GetNumberOfTimers(), CMultiTimer::kSlots - 1);
  CMultiTimer::Record last;
  // The last name came long after the table was full, so it has no record.
  EXPECT_FALSE(timers.Find("timer " + std::to_string(2 * CMultiTimer::kSlots - 1), last));
}

TEST(MultiTimer, ProcessWideInstanceIsShared)
{
  CMultiTimer::Instance().Start("shared");
  CMultiTimer::Instance().Stop("shared");
  CMultiTimer::Record record;
  EXPECT_TRUE(CMultiTimer::Instance().Find("shared", record));
}
} // namespace

namespace
{
TEST(MultiTimer, RecordsListEveryTimerInStartOrderWithItsTotal)
{
  CMultiTimer timers;
  EXPECT_TRUE(timers.GetRecords().empty());
  timers.Start("Remesh");
  timers.Start("ProjectToSurface");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  timers.Stop("ProjectToSurface");
  timers.Start("ProjectToSurface");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  timers.Stop("ProjectToSurface");
  timers.Stop("Remesh");
  timers.Start("Running"); // started, not finished: listed without a measurement

  const std::vector<CMultiTimer::Record> records = timers.GetRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "Remesh");
  EXPECT_EQ(records[1].name, "ProjectToSurface");
  EXPECT_EQ(records[2].name, "Running");
  EXPECT_EQ(records[0].count, 1);
  EXPECT_EQ(records[1].count, 2);
  EXPECT_EQ(records[2].count, 0);
  // The total holds both measurements, not only the last one, and lies within the outer timer.
  EXPECT_GE(records[1].total, 0.006);
  EXPECT_GT(records[1].total, records[1].lastElapsed);
  // "Remesh" was started before and stopped after both inner measurements, so its single one spans
  // them.
  EXPECT_GE(records[0].total, records[1].total);
  EXPECT_EQ(records[2].total, 0.0);
}

TEST(MultiTimer, RecordsCanBeReadWhileOtherThreadsTime)
{
  CMultiTimer timers;
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
  {
    // The name index t is copied because the loop goes on changing it, while timers is shared by
    // reference and must outlive the threads; the joins below ensure that.
    workers.emplace_back(
      [&timers, t]
      {
        const std::string name = "worker " + std::to_string(t);
        for (int i = 0; i < kRounds; ++i)
        {
          timers.Start(name);
          timers.Stop(name);
        }
      });
  }
  for (int i = 0; i < 200; ++i)
  {
    for (const CMultiTimer::Record& record : timers.GetRecords())
    {
      // Each name belongs to one thread, so even a snapshot taken midway can show at most kRounds.
      EXPECT_LE(record.count, kRounds);
    }
  }
  for (std::thread& worker : workers)
  {
    worker.join();
  }
  int total = 0;
  for (const CMultiTimer::Record& record : timers.GetRecords())
  {
    total += record.count;
  }
  // After the joins the sum is exact, 4 * 500 = 2000; a lost update would make it smaller.
  EXPECT_EQ(total, kThreads * kRounds);
}
} // namespace
