// The flat functions hosts call. No exception leaves them: each runs behind GuardCall.
#include "com/call_guard.h"
#include "com/live_objects.h"
#include "host/class_map.h"
#include "platform/hresult.h"

#define ZQBW_EXPORT extern "C" __attribute__((visibility("default")))

ZQBW_EXPORT HRESULT GetClassCount(int* count) {
  if (!count) return E_POINTER;
  // The guard sits inside the null test, so the lambda may dereference count.
  return GuardCall("GetClassCount", [&] {
    *count = ZClassMap::Instance().Count();
    return S_OK;
  });
}

ZQBW_EXPORT HRESULT GetClassList(ClassInfo* out, int maxCount) {
  // S_FALSE is a success code, so SUCCEEDED also holds for a null list, although nothing was
  // written.
  if (!out) return S_FALSE;
  return GuardCall("GetClassList", [&] {
    ZClassMap::Instance().GetClassList(out, maxCount);
    return S_OK;
  });
}

// Any live object keeps the module loaded; S_OK needs a count of exactly zero.
ZQBW_EXPORT HRESULT CanUnloadNow() { return ZLiveObjects::Count() != 0 ? S_FALSE : S_OK; }

ZQBW_EXPORT HRESULT CreateObjectByClassId(const GUID* clsid, const GUID* iid, void** out) {
  // Checked up front because both ids are dereferenced below.
  if (!clsid || !iid || !out) return E_POINTER;
  return GuardCall("CreateObjectByClassId", [&] { return ZClassMap::Instance().CreateInstance(*clsid, *iid, out); });
}
