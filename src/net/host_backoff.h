// The back-off state of one host: how long to wait after repeated failures or bad answers, and
// whether its name is usable or only its cached address still works.
#pragma once

#include <cstdint>

enum HostEventKind : int {
  kHostEventSuccess = 1,
  kHostEventTransferFailed = 2,
  kHostEventBadReply = 3,
  kHostEventNameUnusable = 7,
};

class ZHostBackoff {
 public:
  uint32_t GetWaitTime() const { return waitMs_; }
  void RecordEvent(int kind);
  uint32_t GetLastTime() const { return lastTick_; }
  // Also ends an unusable period once it has lasted long enough.
  bool IsUsable();

  static constexpr uint32_t kFirstWaitMs = 10000;
  static constexpr uint32_t kMaxWaitMs = 21600000;     // 6 hours
  static constexpr uint32_t kUnusableForMs = 1800000;  // 30 minutes
  static constexpr uint32_t kFailuresBeforeBackoff = 3;

 private:
  void DoubleWait();

  uint32_t lastTick_ = 0;
  uint32_t waitMs_ = 0;
  int lastKind_ = 0;
  bool usable_ = true;
  uint32_t unusableSince_ = 0;
  uint32_t failures_ = 0;
};
