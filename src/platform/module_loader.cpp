/*
 * Puts Windows-style module calls on top of the dynamic linker. A module handle is the dlopen
 * handle itself, so it goes straight to dlsym, dlinfo and dlclose. Paths are converted to
 * file-system form on the way in and back to wide text on the way out. The code keeps no state:
 * lookups read the linker's own records.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace moduleapi {
namespace {

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink adds no terminator and does not report a cut, so a result that fills the buffer may
    // be incomplete: 256 bytes in the first buffer cause another try with 512.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string LoadedPath(HMODULE module) {
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return std::string();
  return map->l_name;
}

}  // namespace

HMODULE LoadLibraryW(const WCHAR* path) {
  if (!IsFullPath(WideFrom(path))) return nullptr;
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at a later call; RTLD_LOCAL
  // keeps the module's symbols from resolving those of libraries loaded later.
  return dlopen(ToFsPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* name) { return module && name ? dlsym(module, name) : nullptr; }

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

uint32_t GetModuleFileNameW(HMODULE module, WCHAR* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  const WString path = FromFsPath(module ? LoadedPath(module) : ExecutablePath());
  if (path.empty()) return 0;
  // One unit is kept for the terminator: with size 5, an 8-unit path stores 4 and returns 5, while
  // a 4-unit path stores 4 and returns 4.
  const size_t stored = std::min<size_t>(path.size(), size - 1);
  std::copy_n(path.data(), stored, buffer);
  buffer[stored] = 0;
  return stored < path.size() ? size : static_cast<uint32_t>(stored);
}

WString FindLoadedModule(WStringView fileName) {
  if (fileName.empty()) return WString();
  struct Search {
    std::string name;
    std::string found;
  } search{ToFsPath(fileName), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        const size_t cut = path.find_last_of('/');
        // Names without a slash, such as an empty one, are passed over; returning 1 ends the walk,
        // so the first match wins.
        if (cut == std::string::npos || path.compare(cut + 1, std::string::npos, s->name) != 0) return 0;
        s->found = path;
        return 1;
      },
      &search);
  return FromFsPath(search.found);
}

}  // namespace moduleapi
