/*
 * Checks how a number of items is split into consecutive ranges, one per worker, where end is
 * exclusive.
 */
#include "WorkerPartition.h"

#include <gtest/gtest.h>

namespace
{
TEST(WorkerPartition, LastShareTakesRemainder)
{
  // 10 / 3 gives 3 items per share, and the last share takes the remaining 4.
  const auto shares = kelvora::partitionWork(10, 3);
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_EQ(shares[0].begin, 0u);
  EXPECT_EQ(shares[0].end, 3u);
  EXPECT_EQ(shares[1].begin, 3u);
  EXPECT_EQ(shares[1].end, 6u);
  EXPECT_EQ(shares[2].begin, 6u);
  EXPECT_EQ(shares[2].end, 10u);
}

TEST(WorkerPartition, SharesCoverRangeWithoutGaps)
{
  for (std::size_t n : { 0u, 1u, 7u, 1000u })
  {
    for (std::size_t workers : { 0u, 1u, 2u, 8u, 13u })
    {
      const auto shares = kelvora::partitionWork(n, workers);
      // Zero workers still yields one share, which then covers everything.
      ASSERT_EQ(shares.size(), workers == 0 ? 1u : workers);
      // Each share must begin where the previous one ended; empty shares are allowed.
      std::size_t expectedBegin = 0;
      for (const auto& share : shares)
      {
        EXPECT_EQ(share.begin, expectedBegin) << n << " items, " << workers << " workers";
        EXPECT_LE(share.begin, share.end);
        expectedBegin = share.end;
      }
      EXPECT_EQ(expectedBegin, n) << n << " items, " << workers << " workers";
    }
  }
}
} // namespace
