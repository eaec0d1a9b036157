// The module's attach and detach work. Attach runs once the module is mapped; it must not depend
// on other files' static initialisers, start threads or log. A missing or unusable file-API
// provider never stops the module from loading: the file streams then use the system calls.
#include "common/api_provider.h"
#include "platform/hresult.h"

namespace {

__attribute__((constructor)) void AttachModule() {
  try {
    WString providerPath;
    if (SUCCEEDED(FindApiProviderPath(kApiProviderFileName, &providerPath, nullptr))) {
      LoadApiProvider(providerPath.c_str());
    }
  } catch (...) {
    // Out of memory while building the path: the module runs without a provider.
  }
}

__attribute__((destructor)) void DetachModule() { UnloadApiProvider(); }

}  // namespace
