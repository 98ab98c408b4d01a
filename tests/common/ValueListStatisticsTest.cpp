/*
 * Checks mean, deviation, extremes, root mean square and fractiles of a list of doubles. Most
 * results come back through reference parameters, so some tests preset these to a marker value to
 * see whether they were written. Fractile sorts the caller's list in place, which matters wherever
 * a list is used again.
 */
#include "ValueListStatistics.h"
#include "ConsoleOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
TEST(ValueListStatistics, FourValuesGiveKnownSummary)
{
  std::vector<double> v = { 4, 1, 3, 2 };
  double mean = 0, sdev = 0, min = 0, max = 0, median = 0;
  MeanAndSdev(v, mean, sdev);
  MinMax(v, min, max);
  EXPECT_DOUBLE_EQ(mean, 2.5);
  EXPECT_NEAR(sdev, std::sqrt(1.25), 1e-12); // population form: divides by n, not n - 1
  EXPECT_DOUBLE_EQ(min, 1);
  EXPECT_DOUBLE_EQ(max, 4);
  // The squares add up to 16 + 1 + 9 + 4 = 30, and 30 / 4 = 7.5.
  EXPECT_NEAR(RootMeanSquare(v), std::sqrt(7.5), 1e-12);
  Fractile(v, 0.5, median);
  EXPECT_DOUBLE_EQ(median, 3); // index 2 of the sorted list, no interpolation
}

TEST(ValueListStatistics, FractilesOfTenValuesPickTruncatedIndex)
{
  const std::vector<double> values = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
  const struct
  {
    double f;
    // The index is f * 10 truncated: 0.05 gives 0.5 and so index 0, 0.95 gives 9.5 and so index 9.
    double expected;
  } cases[] = { { 0.05, 0 }, { 0.5, 5 }, { 0.95, 9 }, { 0.0, 0 }, { 0.99, 9 } };
  for (const auto& c : cases)
  {
    // A fresh copy for each case, because Fractile reorders the list it is given.
    std::vector<double> v = values;
    double value = -1;
    Fractile(v, c.f, value);
    EXPECT_DOUBLE_EQ(value, c.expected) << "fractile " << c.f;
  }
}

TEST(ValueListStatistics, FractileOutsideListReportsAndLeavesValue)
{
  // For three values, 1.0 gives index 3, just past the end. NaN and 1e300 have no valid integer
  // conversion in C++, so they must be turned away before an index is formed.
  for (double f : { 1.0, 2.5, -0.5, std::numeric_limits<double>::quiet_NaN(), 1e300 })
  {
    kelvora::ScopedOutputCapture capture;
    std::vector<double> v = { 1, 2, 3 };
    double value = 42;
    Fractile(v, f, value);
    EXPECT_DOUBLE_EQ(value, 42) << "fractile " << f;
    EXPECT_EQ(capture.errorText(), "fractile incorrect\n") << "fractile " << f;
  }
}

TEST(ValueListStatistics, EmptyListWritesNothing)
{
  kelvora::ScopedOutputCapture capture;
  std::vector<double> v;
  double mean = 7, sdev = 7, min = 7, max = 7, value = 7;
  MeanAndSdev(v, mean, sdev);
  MinMax(v, min, max);
  Fractile(v, 0.5, value);
  EXPECT_EQ(mean, 7);
  EXPECT_EQ(sdev, 7);
  EXPECT_EQ(min, 7);
  EXPECT_EQ(max, 7);
  EXPECT_EQ(value, 7);
  // This one returns its result instead of writing to a parameter, so an empty list has to yield
  // some number: 0.
  EXPECT_EQ(RootMeanSquare(v), 0);
  EXPECT_EQ(capture.errorText(), "");
}

TEST(ValueListStatistics, ConstantListHasZeroNotNaNDeviation)
{
  // mean^2 and sum(v^2)/n round differently; the deviation must still be a number.
  for (double x : { 0.1, 1e8 + 0.3, 1e-8 })
  {
    std::vector<double> v(1001, x);
    double mean = 0, sdev = -1;
    MeanAndSdev(v, mean, sdev);
    EXPECT_FALSE(std::isnan(sdev)) << x;
    // The tolerance scales with the value, since rounding errors do too.
    EXPECT_NEAR(sdev, 0, 1e-6 * std::abs(x)) << x;
  }
}

// A list long enough to be sorted in parallel runs gives the fractiles of a plain sort, and is
// left sorted for the next fractile.
TEST(ValueListStatistics, LongListsGiveTheFractilesOfAPlainSort)
{
  std::mt19937 generator(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> v(1000003);
  for (double& x : v)
  {
    x = noise(generator);
  }
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  for (const double f : { 0.05, 0.5, 0.95 })
  {
    double value = 0;
    Fractile(v, f, value);
    // For f = 0.05 the product is 50000.15, so the expected value is at index 50000.
    EXPECT_EQ(value, sorted[static_cast<std::size_t>(std::trunc(f * 1000003))]) << f;
  }
  EXPECT_EQ(v, sorted);
}
} // namespace
