/*
 * Serves both clocks from the system, or from process-wide atomics while a manual clock is
 * installed.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint32_t> g_tick{0};
std::atomic<int64_t> g_unixTime{0};
std::atomic<uint32_t> g_subSecondMs{0};
}  // namespace

uint32_t GetTickCount() {
  if (g_manual.load(std::memory_order_acquire)) return g_tick.load();
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Wraps after 2^32 ms, about 49.7 days, so intervals need unsigned subtraction.
  return static_cast<uint32_t>(ms);
}

int64_t GetUnixTime() {
  if (g_manual.load(std::memory_order_acquire)) return g_unixTime.load();
  return static_cast<int64_t>(time(nullptr));
}

ZManualClock::ZManualClock(uint32_t tick, int64_t unixTime) {
  g_tick = tick;
  g_unixTime = unixTime;
  g_subSecondMs = 0;
  // Set last with release order, so a reader that sees the flag also sees the starting values.
  g_manual.store(true, std::memory_order_release);
}

ZManualClock::~ZManualClock() { g_manual.store(false, std::memory_order_release); }

void ZManualClock::SetTick(uint32_t tick) { g_tick = tick; }

void ZManualClock::AdvanceMs(uint32_t ms) {
  g_tick.fetch_add(ms);
  // The remainder carries over: with 700 ms kept, advancing 600 gives 1300, adding one second and
  // keeping 300.
  const uint64_t total = static_cast<uint64_t>(g_subSecondMs.load()) + ms;
  g_unixTime.fetch_add(static_cast<int64_t>(total / 1000));
  g_subSecondMs = static_cast<uint32_t>(total % 1000);
}

void ZManualClock::SetUnixTime(int64_t seconds) { g_unixTime = seconds; }
