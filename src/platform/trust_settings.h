// The settings of the trust provider: which roots a code signature and a catalog must chain to, and
// where catalogs are kept. The defaults lie in the module folder; callers (the configuration, the
// tool) may replace each of them.
#pragma once

#include "platform/wide_string.h"

constexpr WCHAR kCodeSigningRootsFileName[] = u"codesign-roots.pem";
constexpr WCHAR kCatalogRootsFileName[] = u"catalog-roots.pem";
constexpr WCHAR kCatalogFolderName[] = u"catalogs";

struct TrustSettings {
  WString codeSigningRoots;  // PEM bundle of the roots embedded signatures must chain to
  WString catalogRoots;      // PEM bundle of the roots catalog signers must chain to
  WString catalogFolder;     // folder of ".cat" files
};

TrustSettings DefaultTrustSettings();
