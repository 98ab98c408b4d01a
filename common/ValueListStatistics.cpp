// Kelvora: statistics of a list of values.
#include "ValueListStatistics.h"

#include "ConsoleOutput.h"

#include <algorithm>
#include <cmath>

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
  std::sort(v.begin(), v.end());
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
