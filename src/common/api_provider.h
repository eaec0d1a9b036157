// The optional file-API provider module: finding it, loading it into the module-global table of
// file functions and releasing it again.
#pragma once

#include "common/izqapi_provider.h"
#include "platform/wide_string.h"

// The provider's file name on this platform.
constexpr WCHAR kApiProviderFileName[] = u"libzqapi.so";

// The entry of the provider table, or NULL when no provider filled it.
void* ApiTableEntry(uint32_t index);

// The path attributes can be read and it is not a directory.
bool FileExists(const WString& path);

// Beside the host executable, else beside this module: out receives the last candidate, exists
// (optional) whether it exists. E_FAIL for a NULL file name.
HRESULT FindApiProviderPath(const WCHAR* fileName, WString* out, int* exists);
// The same search over two given folders.
HRESULT FindApiProviderPathIn(const WString& hostFolder, const WString& moduleFolder, const WCHAR* fileName,
                              WString* out, int* exists);

// 0 when a provider is (already) loaded and its full table taken; otherwise the failure, with
// everything released and the table empty.
HRESULT LoadApiProvider(const WCHAR* path);
// E_INVALIDARG when nothing is loaded.
HRESULT UnloadApiProvider();
