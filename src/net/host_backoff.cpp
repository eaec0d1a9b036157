/*
 * Turns events into a wait time and a usable flag for one host; success clears the wait but not
 * the flag, which IsUsable restores by resetting the whole state.
 */
#include "net/host_backoff.h"

#include <algorithm>

#include "platform/clock.h"

// The first wait is 20000 ms, since 10000 is doubled at once; then come 40000, 80000 and so on up
// to the cap.
void ZHostBackoff::DoubleWait() { waitMs_ = (waitMs_ ? waitMs_ : kFirstWaitMs) * 2; }

void ZHostBackoff::RecordEvent(int kind) {
  const uint32_t now = GetTickCount();
  lastTick_ = now;
  lastKind_ = kind;
  switch (kind) {
    case kHostEventSuccess:
      lastTick_ = 0;
      waitMs_ = 0;
      lastKind_ = 0;
      failures_ = 0;
      break;
    case kHostEventTransferFailed:
      // The fourth failure since the last success is the first to set a wait.
      if (++failures_ > kFailuresBeforeBackoff) DoubleWait();
      break;
    case kHostEventBadReply:
      DoubleWait();
      break;
    case kHostEventNameUnusable:
      if (usable_) {
        usable_ = false;
        unusableSince_ = now;
      }
      break;
    default:
      break;
  }
  waitMs_ = std::min(waitMs_, kMaxWaitMs);
}

bool ZHostBackoff::IsUsable() {
  if (!usable_ && unusableSince_ != 0 && GetTickCount() - unusableSince_ >= kUnusableForMs) *this = ZHostBackoff();
  return usable_;
}
