// Run-time loading of optional modules. Modules are loaded by absolute path only: the library
// search path (LD_LIBRARY_PATH, RUNPATH, the system folders) is never consulted, so a planted
// library of the same name elsewhere is never picked up.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/wide_string.h"

namespace moduleapi {

using HMODULE = void*;

// NULL when path is not absolute or the module cannot be loaded.
HMODULE LoadLibraryW(const WCHAR* path);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// As Windows: module NULL names the host executable; the path is cut to size - 1 characters and
// NUL-terminated; returns the characters stored without the terminator, size when cut, 0 on failure.
uint32_t GetModuleFileNameW(HMODULE module, WCHAR* buffer, uint32_t size);
// Full path of a module already loaded in the process whose file name (last path element) is
// fileName; empty when there is none.
WString FindLoadedModule(WStringView fileName);

// The owner of one loaded module.
class ZLoadedModule {
 public:
  ZLoadedModule() = default;
  explicit ZLoadedModule(HMODULE module) : module_(module) {}
  ZLoadedModule(ZLoadedModule&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  ZLoadedModule& operator=(ZLoadedModule&& other) noexcept {
    if (this != &other) {
      reset();
      module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
  }
  ZLoadedModule(const ZLoadedModule&) = delete;
  ZLoadedModule& operator=(const ZLoadedModule&) = delete;
  ~ZLoadedModule() { reset(); }

  HMODULE get() const { return module_; }
  explicit operator bool() const { return module_ != nullptr; }
  void* Symbol(const char* name) const { return GetProcAddress(module_, name); }
  void reset() {
    if (HMODULE m = std::exchange(module_, nullptr)) FreeLibrary(m);
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace moduleapi
