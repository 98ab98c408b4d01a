// Kelvora: process-wide named wall-clock timers.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

/// A fixed set of named wall-clock timers. The registration, remeshing and reconstruction stages
/// start and stop a timer named after the stage; kelvora-cli --timings prints them at the end.
///
/// There are kSlots slots of which at most kSlots - 1 are used. A slot holds a name, a level, the
/// start and stop times, the last elapsed time, the number of measurements, their total and a ring
/// of the last kRingSize elapsed times. Times are seconds of a monotonic clock. All members are
/// thread-safe.
class CMultiTimer
{
public:
  static constexpr int kSlots = 100;
  static constexpr int kRingSize = 30;

  /// The process-wide timer set, created on first use.
  static CMultiTimer& Instance();

  CMultiTimer() = default;
  CMultiTimer(const CMultiTimer&) = delete;
  CMultiTimer& operator=(const CMultiTimer&) = delete;

  /// Starts the timer `name` (taking the next free slot for a new name) at the given level.
  /// Does nothing when every usable slot is taken.
  void Start(const std::string& name, int level = 1);

  /// Stops the timer `name`: records the elapsed time, appends it to the ring and counts it.
  /// Does nothing for a name that was never started.
  void Stop(const std::string& name);

  /// Read-back of a timer, for tests and diagnostics.
  struct Record
  {
    std::string name;
    int level = 1;
    double lastElapsed = 0;               ///< seconds
    int count = 0;                        ///< number of completed measurements
    double total = 0;                     ///< seconds of all completed measurements together
    std::array<double, kRingSize> ring{}; ///< last elapsed times, oldest overwritten first
  };

  /// True and the record when a timer of that name exists.
  bool Find(const std::string& name, Record& record) const;

  /// Number of slots in use.
  int GetNumberOfTimers() const;

  /// A consistent copy of every timer, in the order the timers were first started.
  std::vector<Record> GetRecords() const;

  /// Starts the process-wide timer `name` and stops it at the end of the scope.
  class ScopedStage
  {
  public:
    explicit ScopedStage(const char* name)
      : name_(name)
    {
      CMultiTimer::Instance().Start(name_);
    }
    ~ScopedStage() { CMultiTimer::Instance().Stop(name_); }
    ScopedStage(const ScopedStage&) = delete;
    ScopedStage& operator=(const ScopedStage&) = delete;

  private:
    const char* name_;
  };

private:
  struct Slot
  {
    Record record;
    double startTime = 0;
    double stopTime = 0;
    int ringPosition = 0;
  };

  static double Now();
  int FindSlot(const std::string& name) const;

  mutable std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
  int usedSlots_ = 0;
  int lastSlot_ = -1;
};
