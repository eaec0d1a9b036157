// The calls running in detectors that hosts hold. The detect manager's last UnInit closes the gate
// and waits for the running calls before it takes down the components under them; a call that
// comes while the gate is closed is refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZDetectorCalls {
 public:
  static ZDetectorCalls& Instance();

  // False while the gate is closed.
  bool Enter();
  void Leave();
  // Refuses new calls and waits until the running ones have left.
  void Close();
  void Open();

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  uint32_t running_ = 0;
  bool closed_ = false;
};

// One detector call: open() tells whether it may run.
class ZDetectorCallScope {
 public:
  ZDetectorCallScope() : entered_(ZDetectorCalls::Instance().Enter()) {}
  ~ZDetectorCallScope() {
    if (entered_) ZDetectorCalls::Instance().Leave();
  }
  ZDetectorCallScope(const ZDetectorCallScope&) = delete;
  ZDetectorCallScope& operator=(const ZDetectorCallScope&) = delete;

  bool open() const { return entered_; }

 private:
  const bool entered_;
};
