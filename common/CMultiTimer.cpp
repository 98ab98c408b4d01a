// Kelvora: process-wide named wall-clock timers.
#include "CMultiTimer.h"

#include <chrono>

// Measures named stages as the difference of two steady-clock readings, kept in a fixed array of
// slots. Start claims or reuses a slot by name, Stop turns its start time into a measurement, and
// the readers return copies. One mutex guards the slots, and FindSlot relies on its caller holding
// it.
CMultiTimer& CMultiTimer::Instance()
{
  static CMultiTimer timers;
  return timers;
}

double CMultiTimer::Now()
{
  using Seconds = std::chrono::duration<double>;
  return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

int CMultiTimer::FindSlot(const std::string& name) const
{
  for (int i = 0; i < usedSlots_; ++i)
  {
    if (slots_[i].record.name == name)
    {
      return i;
    }
  }
  return -1;
}

void CMultiTimer::Start(const std::string& name, int level)
{
  const double now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  int slot = FindSlot(name);
  if (slot < 0)
  {
    // One slot always stays free.
    if (usedSlots_ >= kSlots - 1)
    {
      return;
    }
    slot = usedSlots_++;
    slots_[slot].record.name = name;
  }
  slots_[slot].record.level = level;
  // Starting a timer that is still running discards its earlier start time.
  slots_[slot].startTime = now;
  lastSlot_ = slot;
}

void CMultiTimer::Stop(const std::string& name)
{
  // Taken before the lock, so waiting for another thread does not lengthen the measurement.
  const double now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // The timer started last is tried first, which spares the linear search when stages do not nest.
  int slot = lastSlot_;
  if (slot < 0 || slots_[slot].record.name != name)
  {
    slot = FindSlot(name);
    if (slot < 0)
    {
      return;
    }
  }
  Slot& s = slots_[slot];
  s.stopTime = now;
  s.record.lastElapsed = s.stopTime - s.startTime;
  s.record.ring[s.ringPosition] = s.record.lastElapsed;
  // Wraps at kRingSize: position 29 is followed by 0, so the 31st measurement overwrites the
  // first.
  s.ringPosition = (s.ringPosition + 1) % kRingSize;
  ++s.record.count;
  s.record.total += s.record.lastElapsed;
}

bool CMultiTimer::Find(const std::string& name, Record& record) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const int slot = FindSlot(name);
  if (slot < 0)
  {
    return false;
  }
  record = slots_[slot].record;
  return true;
}

int CMultiTimer::GetNumberOfTimers() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return usedSlots_;
}

std::vector<CMultiTimer::Record> CMultiTimer::GetRecords() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(usedSlots_));
  for (int i = 0; i < usedSlots_; ++i)
  {
    records.push_back(slots_[i].record);
  }
  return records;
}
