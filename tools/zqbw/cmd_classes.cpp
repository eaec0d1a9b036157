// zqbw classes [--module PATH]: lists the engine's classes, one line per class (class id, a blank,
// ProgID) in the order GetClassList gives them. --module lists the classes of another module file
// instead, loaded as a host would load it.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/guid.h"
#include "zqbw/zqbw.h"

namespace {

struct ModuleClose {
  void operator()(void* handle) const { dlclose(handle); }
};
using ModuleHandle = std::unique_ptr<void, ModuleClose>;

using GetClassCountFn = decltype(&GetClassCount);
using GetClassListFn = decltype(&GetClassList);

int PrintClasses(GetClassCountFn getCount, GetClassListFn getList) {
  int count = 0;
  if (getCount(&count) != 0 || count < 0) {
    std::fprintf(stderr, "zqbw classes: GetClassCount failed\n");
    return 1;
  }
  std::vector<ClassInfo> classes(static_cast<size_t>(count));
  if (count > 0 && getList(classes.data(), count) != 0) {
    std::fprintf(stderr, "zqbw classes: GetClassList failed\n");
    return 1;
  }
  for (const ClassInfo& info : classes) {
    std::printf("%s %s\n", GuidToString(info.clsid).c_str(), info.progId ? info.progId : "");
  }
  return 0;
}

int ListClasses(const ToolArgs& args) {
  std::string modulePath;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size()) {
      modulePath = args[++i];
    } else {
      std::fprintf(stderr, "zqbw classes: unexpected argument '%s'\n", args[i].c_str());
      return 2;
    }
  }
  if (modulePath.empty()) return PrintClasses(&GetClassCount, &GetClassList);
  // Loaded by its full path, never through the library search path.
  char fullPath[PATH_MAX];
  if (!realpath(modulePath.c_str(), fullPath)) {
    std::fprintf(stderr, "zqbw classes: no module at %s\n", modulePath.c_str());
    return 1;
  }
  modulePath = fullPath;
  const ModuleHandle module(dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) {
    std::fprintf(stderr, "zqbw classes: cannot load %s: %s\n", modulePath.c_str(), dlerror());
    return 1;
  }
  const auto getCount = reinterpret_cast<GetClassCountFn>(dlsym(module.get(), "GetClassCount"));
  const auto getList = reinterpret_cast<GetClassListFn>(dlsym(module.get(), "GetClassList"));
  if (!getCount || !getList) {
    std::fprintf(stderr, "zqbw classes: %s does not export GetClassCount and GetClassList\n", modulePath.c_str());
    return 1;
  }
  return PrintClasses(getCount, getList);
}

}  // namespace

ZQBW_TOOL_COMMAND("classes", "classes [--module PATH]   list the module's classes (class id, ProgID)", ListClasses);
