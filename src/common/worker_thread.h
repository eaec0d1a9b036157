// The base of every long-running worker: a thread that waits on its wake event for the period and
// calls DoWork with the wait's result after every wait, until Stop. The stop flag is tested before
// the first wait and after every DoWork, never during one, so a long DoWork delays stopping until
// it returns; Stop signals the wake event, so a waiting loop runs DoWork once more with
// WAIT_OBJECT_0 and then ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/critical_section.h"
#include "platform/kernel_object.h"

constexpr uint32_t kDefaultWorkerPeriodMs = 1800000;

class ZWorkerThread {
 public:
  ZWorkerThread();
  // Closes the thread handle without stopping or waiting: owners call Stop and Wait first.
  virtual ~ZWorkerThread();
  ZWorkerThread(const ZWorkerThread&) = delete;
  ZWorkerThread& operator=(const ZWorkerThread&) = delete;

  // The thread body; not overridden by workers.
  virtual uint32_t Run();
  // Called after every wait with WAIT_OBJECT_0 (woken or stopped) or WAIT_TIMEOUT (period passed).
  virtual void DoWork(uint32_t waitResult);
  // Called once when the loop ends.
  virtual void OnExit();

  // Starts the thread unless one exists (then 0 and nothing happens). -1 when it cannot be created.
  int Start();
  // Asks the loop to end and wakes it; does not wait. Always 0.
  int Stop();
  // 0 when no thread exists or it ended within ms (its handle is then closed and cleared), else the
  // wait result (WAIT_TIMEOUT leaves the handle, so Start still refuses a second thread).
  uint32_t Wait(uint32_t ms);

  // Anyone may signal this (SetEventHandle) to have DoWork run at once with WAIT_OBJECT_0.
  ZHandle* wake_event() { return &wakeEvent_; }
  bool exited() const { return exited_.load(); }
  // The priority applied at Start; after a failed priority call, the thread's actual priority.
  int priority() const { return priority_; }
  uint32_t thread_id() const { return threadId_; }
  HANDLE thread_handle() const { return thread_.get(); }

 protected:
  // Set by subclasses before Start.
  void set_period(uint32_t ms) { period_ = ms; }
  void set_priority(int priority) { priority_ = priority; }

 private:
  static uint32_t ThreadProc(void* self);

  std::atomic<uint8_t> stop_{0};  // read by the loop without the lock
  std::atomic<uint8_t> exited_{1};
  int priority_ = 0;  // 0: leave the default
  uint32_t threadId_ = 0;
  ZHandle thread_;
  uint32_t period_ = kDefaultWorkerPeriodMs;
  ZHandle wakeEvent_;  // unnamed, auto-reset
  ZCriticalSection lock_;
};
