// Kelvora: statistics of a list of values.
#include "ValueListStatistics.h"

#include "ConsoleOutput.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <thread>

void MeanAndSdev(const std::vector<double>& v, double& mean, double& sdev)
{
  if (v.empty())
  {
    return;
  }
  double sum = 0;
  double sumSquares = 0;
  for (double x : v)
  {
    sum += x;
    sumSquares += x * x;
  }
  const double n = static_cast<double>(v.size());
  mean = sum / n;
  // sum(v^2)/n - mean^2 is a difference of two nearly equal numbers for constant lists; rounding
  // can make it slightly negative, which must give 0 and not NaN.
  const double variance = sumSquares / n - mean * mean;
  sdev = variance > 0 ? std::sqrt(variance) : 0.0;
}

void MinMax(const std::vector<double>& v, double& min, double& max)
{
  if (v.empty())
  {
    return;
  }
  const auto [smallest, largest] = std::minmax_element(v.begin(), v.end());
  min = *smallest;
  max = *largest;
}

namespace
{
/// Sorts `v` ascending, on every core for long lists; does nothing for a sorted list (the second
/// and later fractiles of the same list).
void sortValues(std::vector<double>& v)
{
  if (std::is_sorted(v.begin(), v.end()))
  {
    return;
  }
  constexpr std::size_t kValuesPerThread = 1 << 16;
  const std::size_t threads =
    std::min<std::size_t>(kelvora::usableCores(), v.size() / kValuesPerThread);
  if (threads < 2)
  {
    std::sort(v.begin(), v.end());
    return;
  }
  // Sorted runs, then merged pairwise, the pairs of each round side by side.
  std::vector<std::ptrdiff_t> bounds;
  for (std::size_t t = 0; t <= threads; ++t)
  {
    bounds.push_back(static_cast<std::ptrdiff_t>(v.size() * t / threads));
  }
  const auto at = [&v, &bounds](std::size_t run) { return v.begin() + bounds[run]; };
  std::vector<std::thread> workers;
  for (std::size_t r = 0; r < threads; ++r)
  {
    workers.emplace_back([&at, r] { std::sort(at(r), at(r + 1)); });
  }
  for (std::thread& worker : workers)
  {
    worker.join();
  }
  for (std::size_t step = 1; step < threads; step *= 2)
  {
    workers.clear();
    for (std::size_t r = 0; r + step < threads; r += 2 * step)
    {
      workers.emplace_back([&at, r, step, threads]
        { std::inplace_merge(at(r), at(r + step), at(std::min(threads, r + 2 * step))); });
    }
    for (std::thread& worker : workers)
    {
      worker.join();
    }
  }
}
} // namespace

void Fractile(std::vector<double>& v, double f, double& value)
{
  if (v.empty())
  {
    return;
  }
  const double n = static_cast<double>(v.size());
  // Test the product before converting it: NaN or a huge f must not reach the integer cast.
  const double position = std::trunc(n * f);
  if (!(position >= 0) || position >= n)
  {
    kelvora::writeError("fractile incorrect\n");
    return;
  }
  sortValues(v);
  value = v[static_cast<std::size_t>(position)];
}

double RootMeanSquare(const std::vector<double>& v)
{
  if (v.empty())
  {
    return 0;
  }
  double sumSquares = 0;
  for (double x : v)
  {
    sumSquares += x * x;
  }
  return std::sqrt(sumSquares / static_cast<double>(v.size()));
}
