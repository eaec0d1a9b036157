// The second scanning engine "libzsafeeng.so", an outside module: its entry points and the
// records it fills. Only these calls are fixed; the meaning of its status values is the engine's
// own and is passed to hosts unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"

struct VXEngInitParam {
  uint32_t size;  // 16
  uint32_t reserved[3];
};

// The engine's answer on one file.
struct VXEngineResult {
  uint32_t size;
  uint32_t status;
  WCHAR name[64];
  uint8_t flag;
  uint8_t padding[3];
  int32_t error;
};
static_assert(offsetof(VXEngineResult, status) == 4 && offsetof(VXEngineResult, flag) == 136 &&
              offsetof(VXEngineResult, error) == 140);

// The module's exports.
using VXEngInitializeFn = HRESULT (*)(const VXEngInitParam* param);
using VXEngUninitializeFn = HRESULT (*)();
using VXEngCreateObjectFn = HRESULT (*)(const GUID* iid, void** out, uint32_t flags);
