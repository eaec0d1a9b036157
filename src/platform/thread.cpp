/*
 * Runs Windows-style threads on detached pthreads. A ZThreadObject, shared by the handle and the
 * running thread, carries the state under kernel::StateLock, and NotifyStateChanged wakes those
 * waiting for a change. BeginThreadEx starts ThreadMain and waits until it has published its id;
 * ThreadMain then sits out a suspended start, runs the routine and records the result. Priorities
 * are nice values of the kernel thread, addressed by that id.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/kernel_object_internal.h"
#include "platform/mutex_ownership.h"

namespace {

// Windows priority levels and the nice value each maps to, from lowest to highest priority.
struct PriorityLevel {
  int priority;
  int nice;
};
// PriorityOfNice depends on this order, so a new level must go in by falling nice value.
constexpr PriorityLevel kPriorityLevels[] = {
    {THREAD_PRIORITY_IDLE, 19},           {THREAD_PRIORITY_LOWEST, 10},       {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},          {THREAD_PRIORITY_ABOVE_NORMAL, -5}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};

const PriorityLevel* FindLevel(int priority) {
  auto it = std::find_if(std::begin(kPriorityLevels), std::end(kPriorityLevels),
                         [priority](const PriorityLevel& level) { return level.priority == priority; });
  return it == std::end(kPriorityLevels) ? nullptr : it;
}

// The highest-priority level whose nice value the actual nice value reaches.
int PriorityOfNice(int nice) {
  // Walks from the highest priority down. Nice 3 is above -20, -10, -5 and 0 but within 5, so it
  // reads as THREAD_PRIORITY_BELOW_NORMAL.
  for (auto it = std::rbegin(kPriorityLevels); it != std::rend(kPriorityLevels); ++it) {
    if (nice <= it->nice) return it->priority;
  }
  return THREAD_PRIORITY_IDLE;
}

// Waitable once finished and from then on: acquiring changes nothing, so one ending thread
// satisfies any number of waits.
class ZThreadObject final : public kernel::ZKernelObject {
 public:
  // All fields are guarded by kernel::StateLock().
  uint32_t tid = 0;
  // Starts at 1 for CREATE_SUSPENDED, else 0. ThreadMain looks at it only before the routine runs.
  uint32_t suspendCount = 0;
  bool finished = false;
  uint32_t exitCode = STILL_ACTIVE;
  // Saved at the end, because the kernel may later give the id to another thread.
  int priorityWhenFinished = THREAD_PRIORITY_NORMAL;

  bool IsWaitable() const override { return true; }
  kernel::Acquire TryAcquire(uint32_t) override {
    return finished ? kernel::Acquire::kAcquired : kernel::Acquire::kNotReady;
  }
};

// Belongs to BeginThreadEx until pthread_create succeeds, then to ThreadMain, which frees it. Its
// shared_ptr keeps the thread object alive even if the caller closes the handle early.
struct StartBlock {
  std::shared_ptr<ZThreadObject> thread;
  ThreadStartRoutine routine;
  void* argument;
};

uint32_t RunRoutine(const StartBlock& start) {
  // An exception leaving a thread's start function would terminate the process, so it becomes an
  // exit code instead.
  try {
    return start.routine(start.argument);
  } catch (...) {
    return static_cast<uint32_t>(E_UNEXPECTED);
  }
}

int ReadNice(uint32_t tid) {
  // -1 is a legal nice value, so only errno, cleared beforehand, tells a failure; that reads as
  // nice 0, normal priority.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, tid);
  return errno == 0 ? nice : 0;
}

void* ThreadMain(void* raw) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
  ZThreadObject& self = *start->thread;
  {
    std::unique_lock<std::mutex> lock(kernel::StateLock());
    // Published before the suspension wait, since BeginThreadEx waits for the id even when the
    // thread starts suspended.
    self.tid = GetCurrentThreadId();
    kernel::NotifyStateChanged();
    while (self.suspendCount > 0) kernel::WaitForStateChange(lock);
  }
  // Runs without the state lock, which the routine may need itself, for instance through
  // ResumeThread.
  const uint32_t code = RunRoutine(*start);
  // A mutex the routine still holds is abandoned before anyone sees the thread end.
  kernel::AbandonMutexesOfThisThread();
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  // Read while this thread still exists. Exit code and finished change under one lock, so whoever
  // sees finished also finds the final code.
  self.priorityWhenFinished = PriorityOfNice(ReadNice(self.tid));
  self.exitCode = code;
  self.finished = true;
  kernel::NotifyStateChanged();
  return nullptr;
}

}  // namespace

HANDLE BeginThreadEx(const SECURITY_ATTRIBUTES*, uint32_t stackSize, ThreadStartRoutine routine, void* argument,
                     uint32_t flags, uint32_t* threadId) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ZThreadObject>();
  thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  ZHandle handle(kernel::AddHandle(thread));
  if (!handle) return nullptr;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Zero keeps the default size; smaller requests are raised to the minimum, below which
  // pthread_attr_setstacksize fails.
  if (stackSize) pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
  // No one joins the thread; its end is learned from the thread object.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<StartBlock>(StartBlock{thread, routine, argument});
  pthread_t id;
  const int error = pthread_create(&id, &attributes, ThreadMain, start.get());
  pthread_attr_destroy(&attributes);
  if (error) {
    // pthread_create returns its error code instead of setting errno.
    SetLastErrorFromErrno(error);
    return nullptr;
  }
  start.release();  // the thread owns it now

  // Waits for a non-zero id before giving out the handle: setpriority would take id 0 to mean the
  // calling thread.
  std::unique_lock<std::mutex> lock(kernel::StateLock());
  while (thread->tid == 0) kernel::WaitForStateChange(lock);
  if (threadId) *threadId = thread->tid;
  return handle.release();
}

uint32_t ResumeThread(HANDLE handle) {
  auto thread = kernel::FindObjectOf<ZThreadObject>(handle);
  if (!thread) return RESUME_THREAD_FAILED;
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  // The result is the count before the call: 1 means this call let the thread go, 0 that it was
  // not suspended.
  const uint32_t previous = thread->suspendCount;
  if (previous > 0 && --thread->suspendCount == 0) kernel::NotifyStateChanged();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, uint32_t* exitCode) {
  auto thread = kernel::FindObjectOf<ZThreadObject>(handle);
  if (!thread || !exitCode) {
    if (thread) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  *exitCode = thread->exitCode;
  return 1;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = kernel::FindObjectOf<ZThreadObject>(handle);
  if (!thread) return 0;
  const PriorityLevel* level = FindLevel(priority);
  if (!level) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Under the lock an unfinished thread is alive, so its id names no other thread.
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  if (thread->finished) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // On Linux a thread id given with PRIO_PROCESS changes that thread alone. Raising priority, a
  // lower nice value, can fail for lack of privilege.
  if (setpriority(PRIO_PROCESS, thread->tid, level->nice) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  return 1;
}

int GetThreadPriority(HANDLE handle) {
  auto thread = kernel::FindObjectOf<ZThreadObject>(handle);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  return thread->finished ? thread->priorityWhenFinished : PriorityOfNice(ReadNice(thread->tid));
}

uint32_t GetCurrentThreadId() {
  // The kernel's thread id, as getpriority and setpriority take it, not a pthread_t; asked once
  // per thread and then kept.
  thread_local const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  return tid;
}
