// The flat functions hosts call. No exception leaves them.
#include <exception>

#include "host/class_map.h"
#include "platform/hresult.h"

#define ZQBW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
template <typename F>
HRESULT GuardExport(F&& body) {
  try {
    return body();
  } catch (...) {
    return E_UNEXPECTED;
  }
}
}  // namespace

ZQBW_EXPORT HRESULT GetClassCount(int* count) {
  if (!count) return E_POINTER;
  return GuardExport([&] {
    *count = ZClassMap::Instance().Count();
    return S_OK;
  });
}

ZQBW_EXPORT HRESULT GetClassList(ClassInfo* out, int maxCount) {
  if (!out) return S_FALSE;
  return GuardExport([&] {
    ZClassMap::Instance().GetClassList(out, maxCount);
    return S_OK;
  });
}

ZQBW_EXPORT HRESULT CanUnloadNow() {
  return GuardExport([] { return ZClassMap::Instance().LiveObjects() != 0 ? S_FALSE : S_OK; });
}

ZQBW_EXPORT HRESULT CreateObjectByClassId(const GUID* clsid, const GUID* iid, void** out) {
  if (!clsid || !iid || !out) return E_POINTER;
  return GuardExport([&] { return ZClassMap::Instance().CreateInstance(*clsid, *iid, out); });
}
