// Kelvora: split a range of items over worker threads.
#include "WorkerPartition.h"

namespace kelvora
{

std::vector<WorkerShare> partitionWork(std::size_t n, std::size_t workers)
{
  if (workers == 0)
  {
    workers = 1;
  }
  const std::size_t shareSize = n / workers;
  std::vector<WorkerShare> shares(workers);
  for (std::size_t i = 0; i < workers; ++i)
  {
    shares[i].begin = i * shareSize;
    shares[i].end = (i + 1 == workers) ? n : (i + 1) * shareSize;
  }
  return shares;
}

} // namespace kelvora
