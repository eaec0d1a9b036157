/*
 * Maps handle values to shared objects and implements the waits on them. A wait first resolves its
 * handles to shared pointers under the table lock, then tries to acquire the objects under
 * StateLock, and sleeps on one process-wide condition variable between tries. Code that changes an
 * object's state does so under StateLock and calls NotifyStateChanged, after which each woken
 * waiter tests its own objects again. The table lock and the state lock are separate, and a wait
 * has released the first before it takes the second.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/kernel_object_internal.h"
#include "platform/thread.h"

namespace kernel {
namespace {

// Handle values grow by 4 and are never reused, so a stale handle can never reach a newer object.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<ZKernelObject>> objects;
  // Starting above zero keeps NULL from ever naming an object.
  uintptr_t next = 4;
};

// Both live until process exit: threads that end during exit still release their mutexes.
HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

std::condition_variable& StateChanged() {
  static std::condition_variable* changed = new std::condition_variable;
  return *changed;
}

}  // namespace

std::mutex& StateLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void NotifyStateChanged() { StateChanged().notify_all(); }

void WaitForStateChange(std::unique_lock<std::mutex>& lock) { StateChanged().wait(lock); }

HANDLE AddHandle(std::shared_ptr<ZKernelObject> object) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t value = table.next;
  // Stops short of the top of the range so that next cannot wrap and hand out old values again.
  if (value > UINTPTR_MAX - 8) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<ZKernelObject> FindObject(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The returned reference keeps the object alive even if another thread closes the handle right
  // after the lock is dropped.
  return it->second;
}

}  // namespace kernel

using kernel::Acquire;
using kernel::ZKernelObject;

namespace {

using Clock = std::chrono::steady_clock;
using Objects = std::vector<std::shared_ptr<ZKernelObject>>;

constexpr auto kFirstPollDelay = std::chrono::milliseconds(1);
constexpr auto kLongestPollDelay = std::chrono::milliseconds(8);

uint32_t FailWait(uint32_t error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Adds the index to the base code: an abandoned mutex at index 2 gives 0x80 + 2 = 0x82.
uint32_t Result(Acquire how, size_t index) {
  return static_cast<uint32_t>(index) + (how == Acquire::kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
}

// The lowest ready index wins, and later objects are not touched, so one wait consumes one signal.
std::optional<uint32_t> TryAny(const Objects& objects, uint32_t tid) {
  for (size_t i = 0; i < objects.size(); ++i) {
    const Acquire how = objects[i]->TryAcquire(tid);
    if (how != Acquire::kNotReady) return Result(how, i);
  }
  return std::nullopt;
}

std::optional<uint32_t> TryAll(const Objects& objects, uint32_t tid) {
  std::optional<size_t> abandoned;
  for (size_t i = 0; i < objects.size(); ++i) {
    const Acquire how = objects[i]->TryAcquire(tid);
    // Gives back the objects taken so far, in reverse order. If index 2 is not ready, 1 and 0 are
    // undone; index 2 itself was not acquired. StateLock is held throughout, so no other wait sees
    // the partial state.
    if (how == Acquire::kNotReady) {
      while (i-- > 0) objects[i]->UndoAcquire(tid);
      return std::nullopt;
    }
    if (how == Acquire::kAbandoned && !abandoned) abandoned = i;
  }
  return abandoned ? Result(Acquire::kAbandoned, *abandoned) : WAIT_OBJECT_0;
}

// Compares objects rather than handle values, so two different handles to one object count as a
// duplicate too.
bool HasDuplicates(const Objects& objects) {
  std::vector<const ZKernelObject*> seen;
  for (const auto& object : objects) seen.push_back(object.get());
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) != seen.end();
}

}  // namespace

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<ZKernelObject> object;  // destroyed after the table lock is dropped
  kernel::HandleTable& table = kernel::Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Moving the reference out keeps erase from destroying the object while the table lock is held,
  // which would deadlock a destructor that uses the table.
  object = std::move(it->second);
  table.objects.erase(it);
  return 1;
}

uint32_t WaitForSingleObject(HANDLE handle, uint32_t ms) { return WaitForMultipleObjects(1, &handle, 0, ms); }

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return FailWait(ERROR_INVALID_PARAMETER);
  Objects objects;
  bool polling = false;
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<ZKernelObject> object = kernel::FindObject(handles[i]);
    if (!object || !object->IsWaitable()) return FailWait(ERROR_INVALID_HANDLE);
    polling = polling || object->ChangesInOtherProcesses();
    // These references keep the objects alive for the whole wait, even if their handles are closed
    // meanwhile.
    objects.push_back(std::move(object));
  }
  if (waitAll && HasDuplicates(objects)) return FailWait(ERROR_INVALID_PARAMETER);

  const uint32_t tid = GetCurrentThreadId();
  const std::optional<Clock::time_point> deadline =
      ms == INFINITE ? std::nullopt : std::optional(Clock::now() + std::chrono::milliseconds(ms));
  auto pollDelay = kFirstPollDelay;
  std::unique_lock<std::mutex> lock(kernel::StateLock());
  for (;;) {
    const std::optional<uint32_t> result = waitAll ? TryAll(objects, tid) : TryAny(objects, tid);
    if (result) return *result;
    const Clock::time_point now = Clock::now();
    // Checked after the attempt, so a timeout of 0 still tries the objects once and a signal that
    // arrives by the deadline is not lost.
    if (deadline && now >= *deadline) return WAIT_TIMEOUT;
    std::optional<Clock::time_point> wakeAt = deadline;
    if (polling) {
      // Looks again after 1, 2, 4 and then every 8 ms, or at the deadline if that comes sooner.
      wakeAt = std::min(wakeAt.value_or(Clock::time_point::max()), now + pollDelay);
      pollDelay = std::min(pollDelay * 2, kLongestPollDelay);
    }
    if (wakeAt) {
      // Waiting releases StateLock and takes it back before returning. Since the test and the
      // start of the sleep share one hold of the lock, a change made under it cannot slip between
      // them.
      kernel::StateChanged().wait_until(lock, *wakeAt);
    } else {
      kernel::StateChanged().wait(lock);
    }
  }
}

bool ZHandle::reset(HANDLE handle) {
  // An empty handle has nothing to close and counts as success.
  const HANDLE old = std::exchange(handle_, handle);
  return !old || CloseHandle(old);
}
