// Kelvora: split a range of items over worker threads.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvora
{

/// One worker's share of a range: items [begin, end).
struct WorkerShare
{
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Splits n items over `workers` workers into consecutive shares of n / workers items (integer
/// division); the last share also takes the remainder. Zero workers count as one.
std::vector<WorkerShare> partitionWork(std::size_t n, std::size_t workers);

} // namespace kelvora
