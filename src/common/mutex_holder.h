// The cross-process mutex as the components use it: a holder of one mutex handle, the scoped lock
// on it, and the per-file mutex that guards every file several processes share.
#pragma once

#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

// One mutex handle, NULL when empty; closed (not released) on destruction.
class ZMutexHolder : public ZHandle {
 public:
  // Releases one level of ownership when the calling thread owns the mutex, closes the handle and
  // empties the holder. 0, or the error of the close; an empty holder gives 0.
  uint32_t Close();
};

// Holds the mutex for a scope. The constructor waits without limit; a mutex abandoned by a dead
// holder counts as acquired. An empty holder (the guard could not be created) or a failed wait
// leaves the scope unguarded and the destructor releases nothing it did not acquire.
class ZNamedMutexLock {
 public:
  explicit ZNamedMutexLock(ZMutexHolder& holder);
  ~ZNamedMutexLock();
  ZNamedMutexLock(const ZNamedMutexLock&) = delete;
  ZNamedMutexLock& operator=(const ZNamedMutexLock&) = delete;

  bool acquired() const { return acquired_; }

 private:
  ZMutexHolder& holder_;
  bool acquired_ = false;
};

// Creates or opens the mutex of name (used as given) into holder, replacing what it held. 0, or the
// system error code (ERROR_INVALID_PARAMETER for a NULL holder).
uint32_t CreateNamedMutex(ZMutexHolder* holder, BOOL initialOwner, const WCHAR* name,
                          const SECURITY_ATTRIBUTES* attributes);

// The same, never initially owned: 0, or -1 on failure.
int32_t CreateMutexHandle(ZMutexHolder* holder, const WCHAR* name, const SECURITY_ATTRIBUTES* attributes);
// Releases one level of ownership: 0, or the system error code.
uint32_t ReleaseMutexHandle(ZMutexHolder* holder);

// The mutex that guards the file at path in every process of the machine: the global name built
// from a fixed prefix and the path, NULL-DACL attributes, not initially owned. E_INVALIDARG for a
// NULL path or holder, E_FAIL when it cannot be created, else S_OK.
HRESULT OpenCacheFileMutex(ZMutexHolder* holder, const WCHAR* path);
