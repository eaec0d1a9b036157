/*
 * Runs a worker loop on its own thread. Start creates the thread, ThreadProc turns its argument
 * back into the object, and Run waits on the wake event and calls DoWork until the stop flag is
 * set. Start, Stop, Wait and the end of Run share one lock for the handle and the state flags.
 */
#include "common/worker_thread.h"

#include "common/handle_helpers.h"
#include "platform/thread.h"

ZWorkerThread::ZWorkerThread() { CreateEventHandle(&wakeEvent_, 0, 0, nullptr, nullptr); }

ZWorkerThread::~ZWorkerThread() = default;

uint32_t ZWorkerThread::ThreadProc(void* self) { return static_cast<ZWorkerThread*>(self)->Run(); }

uint32_t ZWorkerThread::Run() {
  while (!stop_.load()) DoWork(WaitOnHandle(&wakeEvent_, period_));
  OnExit();
  ZCriticalSectionLock guard(lock_);
  exited_ = 1;
  return 0;
}

void ZWorkerThread::DoWork(uint32_t) {}

void ZWorkerThread::OnExit() {}

int ZWorkerThread::Start() {
  ZCriticalSectionLock guard(lock_);
  if (thread_) return 0;
  exited_ = 1;
  stop_ = 0;
  const bool setPriority = priority_ != 0;
  uint32_t tid = 0;
  HANDLE thread = BeginThreadEx(nullptr, 0, ThreadProc, this, setPriority ? CREATE_SUSPENDED : 0, &tid);
  if (!thread) return -1;
  thread_.reset(thread);
  threadId_ = tid;
  // Run needs the lock held here to set exited_ to 1, so a thread that ends at once cannot have
  // its 1 overwritten by this 0.
  exited_ = 0;
  if (setPriority) {
    if (!SetThreadPriority(thread, priority_)) priority_ = GetThreadPriority(thread);
    ResumeThread(thread);
  }
  return 0;
}

int ZWorkerThread::Stop() {
  {
    ZCriticalSectionLock guard(lock_);
    stop_ = 1;
  }
  SetEventHandle(&wakeEvent_);
  return 0;
}

uint32_t ZWorkerThread::Wait(uint32_t ms) {
  HANDLE thread;
  {
    // Only the handle is read under the lock. Holding it through the wait would block Run at its
    // last step, and the thread could not end.
    ZCriticalSectionLock guard(lock_);
    thread = thread_.get();
  }
  if (!thread) return 0;
  const uint32_t result = WaitForSingleObject(thread, ms);
  if (result == WAIT_OBJECT_0) {
    ZCriticalSectionLock guard(lock_);
    if (thread_.get() == thread) thread_.reset();
  }
  return result;
}
