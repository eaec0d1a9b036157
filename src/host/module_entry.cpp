// The module's attach and detach work. Attach runs once the module is mapped; it must not depend
// on other files' static initialisers, start threads or log. A missing or unusable file-API
// provider never stops the module from loading: the file streams then use the system calls.
#include "common/api_provider.h"

namespace {

__attribute__((constructor)) void AttachModule() {
  WString providerPath;
  if (FindApiProviderPath(kApiProviderFileName, &providerPath, nullptr) == 0) LoadApiProvider(providerPath.c_str());
}

__attribute__((destructor)) void DetachModule() { UnloadApiProvider(); }

}  // namespace
