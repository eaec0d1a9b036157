// Handles of kernel objects (events, mutexes, threads, file mappings) and the waits on them, in the
// shape calling code written against the Windows kernel-object model expects. A handle is a small
// number that names one object of this process; a stale or foreign value is refused with
// ERROR_INVALID_HANDLE, never dereferenced.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/hresult.h"
#include "zqbw/base.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
constexpr uint32_t WAIT_ABANDONED_0 = WAIT_ABANDONED;

// Drops this handle; the object lives on while other handles (or an owning thread) need it.
BOOL CloseHandle(HANDLE handle);

// Waits until the object is signalled (an event set, a mutex free or owned by this thread, a thread
// ended) or ms pass (INFINITE: no limit). Returns WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose
// holder died, now owned by the caller), WAIT_TIMEOUT, or WAIT_FAILED with GetLastError set.
uint32_t WaitForSingleObject(HANDLE handle, uint32_t ms);
// waitAll false: WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i for the first object i that is
// signalled. waitAll true: every object is acquired in one step; WAIT_ABANDONED_0 + i names an
// abandoned mutex among them. A handle listed twice in a wait-all fails with
// ERROR_INVALID_PARAMETER, as does a count of 0 or above MAXIMUM_WAIT_OBJECTS.
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t ms);

// Sole owner of one handle: closes it on destruction and on reset.
class ZHandle {
 public:
  ZHandle() = default;
  explicit ZHandle(HANDLE handle) : handle_(handle) {}
  ~ZHandle() { reset(); }
  ZHandle(const ZHandle&) = delete;
  ZHandle& operator=(const ZHandle&) = delete;
  ZHandle(ZHandle&& other) noexcept : handle_(other.release()) {}
  ZHandle& operator=(ZHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  // Closes the held handle (if any) and holds `handle` instead. Returns false when the close failed.
  bool reset(HANDLE handle = nullptr);

 private:
  HANDLE handle_ = nullptr;
};
