// The flat functions that libzqbwdet2.so exports, and the records they exchange with hosts.
#pragma once

#include <cstddef>

#include "zqbw/base.h"

// One creatable class, as GetClassList writes it. Native layout: the ProgID is a pointer owned by
// the module and valid while it is loaded.
struct ClassInfo {
  GUID clsid;
  const char* progId;
  int32_t flag;
};
// 24 bytes where pointers are 4 bytes; the fields keep their order and the class id its offset.
static_assert(offsetof(ClassInfo, progId) == 16);
static_assert(offsetof(ClassInfo, flag) == 16 + sizeof(const char*));

extern "C" {
HRESULT GetClassCount(int* count);
HRESULT GetClassList(ClassInfo* out, int maxCount);
HRESULT CanUnloadNow();
HRESULT CreateObjectByClassId(const GUID* clsid, const GUID* iid, void** out);
}
