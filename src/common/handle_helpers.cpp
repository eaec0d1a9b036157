/*
 * Wraps event, wait, close and lock calls so that callers pass a holder instead of a raw handle
 * and mostly get error codes instead of flags. The last error is read right after the failing
 * call, before other calls can overwrite it.
 */
#include "common/handle_helpers.h"

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/paths.h"

uint32_t CreateEventHandle(ZHandle* holder, BOOL manualReset, BOOL initiallySet, const WCHAR* name,
                           const SECURITY_ATTRIBUTES* attributes) {
  if (!holder) return ERROR_INVALID_PARAMETER;
  HANDLE event = CreateEventW(attributes, manualReset, initiallySet, name);
  if (!event) return GetLastError();
  // An event that already exists under this name also lands here and gives 0.
  holder->reset(event);
  return ERROR_SUCCESS;
}

uint32_t SetEventHandle(ZHandle* holder) {
  if (!holder) return ERROR_INVALID_PARAMETER;
  return SetEvent(holder->get()) ? ERROR_SUCCESS : GetLastError();
}

uint32_t WaitOnHandle(const ZHandle* holder, uint32_t ms) {
  if (!holder || !holder->get()) return WAIT_FAILED;
  return WaitForSingleObject(holder->get(), ms);
}

bool IsHandleSignalled(const ZHandle* holder) {
  // Even a zero-time wait has the usual effect: it resets a signalled auto-reset event and takes a
  // free mutex for this thread.
  const uint32_t result = WaitOnHandle(holder, 0);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

uint32_t CloseHandleAndClear(ZHandle* holder) {
  if (!holder) return ERROR_INVALID_PARAMETER;
  return holder->reset() ? ERROR_SUCCESS : GetLastError();
}

void DeleteLock(CRITICAL_SECTION* lock) { DeleteCriticalSection(lock); }

void LeaveLock(CRITICAL_SECTION* lock) { LeaveCriticalSection(lock); }

BOOL GetFileTimesByPath(const WCHAR* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  if (!path) return 0;
  return GetFileTimesOfPath(ToFsPath(WideFrom(path)).c_str(), creation, access, write);
}
