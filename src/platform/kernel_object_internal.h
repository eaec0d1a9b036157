// What the kinds of kernel object share inside the platform layer: the handle table, the one lock
// that guards the state of every waitable object of the process, and the contract a waitable
// object fulfils for the wait functions.
#pragma once

#include <memory>
#include <mutex>

#include "platform/kernel_object.h"
#include "platform/last_error.h"

namespace kernel {

enum class Acquire { kNotReady, kAcquired, kAbandoned };

class ZKernelObject {
 public:
  virtual ~ZKernelObject() = default;

  virtual bool IsWaitable() const { return false; }
  // Both run under StateLock(). TryAcquire takes the object for thread tid when it is signalled
  // (consuming an auto-reset event, owning a mutex); UndoAcquire gives back exactly that, so a
  // wait-all that cannot take every object leaves all of them as they were.
  virtual Acquire TryAcquire(uint32_t tid) { return Acquire::kNotReady; }
  virtual void UndoAcquire(uint32_t tid) {}
  // Objects that another process may signal: their waiters must look again from time to time,
  // since no change in another process wakes them.
  virtual bool ChangesInOtherProcesses() const { return false; }
};

// Guards the state of every waitable object of the process.
std::mutex& StateLock();
// Wakes every waiter to look again; call after a change that may signal an object.
void NotifyStateChanged();
// Sleeps until the next NotifyStateChanged (or a spurious wake); lock holds StateLock().
void WaitForStateChange(std::unique_lock<std::mutex>& lock);

// A new handle to object; NULL (with ERROR_NOT_ENOUGH_MEMORY) when the table is full.
HANDLE AddHandle(std::shared_ptr<ZKernelObject> object);
// The object a handle names, or NULL with ERROR_INVALID_HANDLE.
std::shared_ptr<ZKernelObject> FindObject(HANDLE handle);

template <typename T>
std::shared_ptr<T> FindObjectOf(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(FindObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace kernel
