/*
 * Wraps named mutexes in three layers: functions that create or release a handle in a
 * ZMutexHolder, a scoped lock that waits on such a holder, and a per-file mutex named from a path.
 * A typical user opens the mutex once, keeps the holder and builds a lock around each access.
 */
#include "common/mutex_holder.h"

#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"

namespace {
constexpr char16_t kCacheFileMutexPrefix[] = u"ZPERDATA_9E871687-1EBD-4d2c-83AD-104156B71DC2";
constexpr int32_t kMutexHandleFailed = -1;
}  // namespace

uint32_t ZMutexHolder::Close() {
  if (!get()) return ERROR_SUCCESS;
  ReleaseMutex(get());  // fails harmlessly when this thread does not own it
  return reset() ? ERROR_SUCCESS : GetLastError();
}

// Keeps a reference, so the holder must outlive the lock and keep the same handle meanwhile.
ZNamedMutexLock::ZNamedMutexLock(ZMutexHolder& holder) : holder_(holder) {
  if (!holder_.get()) return;
  const uint32_t result = WaitForSingleObject(holder_.get(), INFINITE);
  // WAIT_ABANDONED also gives ownership; unless it counted as acquired, the destructor would leave
  // the mutex held.
  acquired_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

ZNamedMutexLock::~ZNamedMutexLock() {
  if (acquired_) ReleaseMutex(holder_.get());
}

uint32_t CreateNamedMutex(ZMutexHolder* holder, BOOL initialOwner, const WCHAR* name,
                          const SECURITY_ATTRIBUTES* attributes) {
  if (!holder) return ERROR_INVALID_PARAMETER;
  HANDLE mutex = CreateMutexW(attributes, initialOwner, name);
  if (!mutex) return GetLastError();
  // Reached after a successful creation, so a failure leaves the holder's previous mutex in place.
  holder->reset(mutex);
  return ERROR_SUCCESS;
}

int32_t CreateMutexHandle(ZMutexHolder* holder, const WCHAR* name, const SECURITY_ATTRIBUTES* attributes) {
  return CreateNamedMutex(holder, 0, name, attributes) == ERROR_SUCCESS ? 0 : kMutexHandleFailed;
}

uint32_t ReleaseMutexHandle(ZMutexHolder* holder) {
  if (!holder) return ERROR_INVALID_PARAMETER;
  return ReleaseMutex(holder->get()) ? ERROR_SUCCESS : GetLastError();
}

HRESULT OpenCacheFileMutex(ZMutexHolder* holder, const WCHAR* path) {
  if (!holder || !path) return E_INVALIDARG;
  const WString name = MakeGlobalObjectName(WString(kCacheFileMutexPrefix) + path);
  NullDaclAttributes security;
  InitNullDaclAttributes(&security);
  return CreateNamedMutex(holder, 0, name.c_str(), &security.attributes) == ERROR_SUCCESS ? S_OK : E_FAIL;
}
