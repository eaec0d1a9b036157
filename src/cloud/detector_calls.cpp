#include "cloud/detector_calls.h"

ZDetectorCalls& ZDetectorCalls::Instance() {
  // Never destroyed: a host thread may still leave a call while the process exits.
  static ZDetectorCalls* calls = new ZDetectorCalls();
  return *calls;
}

bool ZDetectorCalls::Enter() {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return false;
  ++running_;
  return true;
}

void ZDetectorCalls::Leave() {
  std::lock_guard<std::mutex> hold(lock_);
  if (--running_ == 0) idle_.notify_all();
}

void ZDetectorCalls::Close() {
  std::unique_lock<std::mutex> hold(lock_);
  closed_ = true;
  idle_.wait(hold, [this] { return running_ == 0; });
}

void ZDetectorCalls::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = false;
}
