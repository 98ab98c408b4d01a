#include "CMultiTimer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  for (int i = 0; i < CMultiTimer::kRingSize + 5; ++i)
  {
    timers.Start("loop");
    timers.Stop("loop");
  }
  CMultiTimer::Record loop;
  ASSERT_TRUE(timers.Find("loop", loop));
  EXPECT_EQ(loop.count, CMultiTimer::kRingSize + 5);

  for (int i = 0; i < 2 * CMultiTimer::kSlots; ++i)
  {
    timers.Start("timer " + std::to_string(i));
  }
  // One slot always stays unused; timers beyond that are silently not recorded.
  EXPECT_EQ(timers.GetNumberOfTimers(), CMultiTimer::kSlots - 1);
  CMultiTimer::Record last;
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
