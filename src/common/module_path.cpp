/*
 * Asks for a module's path with a growing buffer and can cut it down to the directory.
 */
#include "common/module_path.h"

#include <vector>

#include "platform/hresult.h"
#include "platform/paths.h"

namespace {
constexpr uint32_t kFirstPathChars = 256;
constexpr uint32_t kMostPathChars = 32768;
}  // namespace

HRESULT GetModulePath(moduleapi::HMODULE module, WString* out) {
  if (!out) return E_INVALIDARG;
  for (uint32_t size = kFirstPathChars; size <= kMostPathChars; size *= 2) {
    std::vector<WCHAR> buffer(size);
    const uint32_t n = moduleapi::GetModuleFileNameW(module, buffer.data(), size);
    if (n == 0) return E_FAIL;
    // A result that fills the buffer means the path was cut, so the size is doubled and the call
    // repeated, from 256 up to 32768.
    if (n < size) {
      out->assign(buffer.data(), n);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT GetModuleDirectory(moduleapi::HMODULE module, WString* out) {
  if (!out) return E_INVALIDARG;
  // A local path keeps *out unchanged on failure.
  WString path;
  const HRESULT hr = GetModulePath(module, &path);
  if (FAILED(hr)) return hr;
  *out = PathParent(path);
  return S_OK;
}
