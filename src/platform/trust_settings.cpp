/*
 * Joins the module folder with three fixed names, in TrustSettings field order: all are WString,
 * so a swap would compile.
 */
#include "platform/trust_settings.h"

#include "platform/paths.h"

TrustSettings DefaultTrustSettings() {
  const WString folder = GetModuleFolder();
  return TrustSettings{PathJoin(folder, kCodeSigningRootsFileName), PathJoin(folder, kCatalogRootsFileName),
                       PathJoin(folder, kCatalogFolderName)};
}
