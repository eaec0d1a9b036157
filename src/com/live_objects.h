// The module's live-object count, which CanUnloadNow reports. Kept apart from the class map so that
// an object released during process exit, after the map is gone, still counts down instead of
// reviving or touching the map.
#pragma once

#include <atomic>
#include <cstdint>

class ZLiveObjects {
 public:
  static void Increment() noexcept { count_.fetch_add(1); }
  static void Decrement() noexcept { count_.fetch_sub(1); }
  static int32_t Count() noexcept { return count_.load(); }

 private:
  static constinit inline std::atomic<int32_t> count_{0};
};
