// Kelvora: what the system says about its memory.
#include "SystemMemory.h"

#include <fstream>
#include <string>

namespace kelvora
{

long long AvailableMemoryBytes()
{
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kiB = 0;
  std::string unit;
  while (meminfo >> key >> kiB)
  {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:")
    {
      return kiB * 1024;
    }
  }
  return -1;
}

} // namespace kelvora
