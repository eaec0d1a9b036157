// The two clocks of the system: the millisecond up-time tick (wrapping like GetTickCount) and
// wall-clock seconds since 1970. Every gate, throttle and expiry reads them here, so tests can set
// them instead of sleeping.
#pragma once

#include <cstdint>

// System up-time in milliseconds (CLOCK_BOOTTIME), truncated to 32 bits.
uint32_t GetTickCount();
// Seconds since 1970.
int64_t GetUnixTime();

// Installs a manual clock for the lifetime of the object (tests only); one at a time.
class ZManualClock {
 public:
  ZManualClock(uint32_t tick, int64_t unixTime);
  ~ZManualClock();
  ZManualClock(const ZManualClock&) = delete;
  ZManualClock& operator=(const ZManualClock&) = delete;

  void SetTick(uint32_t tick);
  void AdvanceMs(uint32_t ms);  // also advances the wall clock by whole elapsed seconds
  void SetUnixTime(int64_t seconds);
};
