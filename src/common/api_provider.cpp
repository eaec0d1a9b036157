#include "common/api_provider.h"

#include <algorithm>
#include <array>

#include "common/module_path.h"
#include "platform/file_api.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/module_loader.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"

namespace {

// Set while g_provider is alive: streams used by other exit-time destructors find the table gone.
constinit bool g_providerAlive = true;

// Written only while the module attaches or detaches (or by a test on one thread). Constant
// initialised, so the module's attach can use it before any dynamic initialiser has run. Whichever
// comes first releases the provider in order: the module's detach (on unload) or this destructor
// (at process exit, where exit handlers run before the module's detach and while the provider is
// still initialised).
struct ApiProviderState {
  moduleapi::ZLoadedModule module;
  ZRefPtr<IZQApiProvider> provider;
  bool initialised = false;  // Init was called
  std::array<void*, kApiTableSize> table{};

  ~ApiProviderState() {
    Release();
    g_providerAlive = false;
  }
  void Release() {
    if (provider && initialised) provider->UnInit();
    initialised = false;
    provider.reset();
    table.fill(nullptr);
    module.reset();
  }
};

constinit ApiProviderState g_provider;

constexpr uint32_t kLoadedPathChars = 1023;

// The given path; else a module of the provider's name that is already loaded, taken again by its
// full path. The library search path is never used.
moduleapi::ZLoadedModule LoadProviderModule(const WCHAR* path) {
  if (path && *path) {
    if (moduleapi::HMODULE m = moduleapi::LoadLibraryW(path)) return moduleapi::ZLoadedModule(m);
  }
  const WString loaded = moduleapi::FindLoadedModule(kApiProviderFileName);
  if (loaded.empty() || loaded.size() > kLoadedPathChars) return moduleapi::ZLoadedModule();
  return moduleapi::ZLoadedModule(moduleapi::LoadLibraryW(loaded.c_str()));
}

HRESULT TakeProvider(ApiProviderState& state, const WCHAR* path) {
  state.module = LoadProviderModule(path);
  if (!state.module) return E_FAIL;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(state.module.Symbol("DllGetClassObject"));
  if (!getClassObject) return E_FAIL;
  HRESULT hr = getClassObject(&GUID_NULL, &IID_IZQApiProvider, state.provider.put_void());
  if (FAILED(hr)) return hr;
  if (!state.provider) return E_FAIL;
  // UnInit answers every Init the provider was asked for, a failed one included.
  state.initialised = true;
  hr = state.provider->Init();
  if (FAILED(hr)) return hr;
  uint32_t count = kApiTableSize;
  hr = state.provider->GetApiTable(-1, state.table.data(), &count);
  if (FAILED(hr)) return hr;
  return count == kApiTableSize ? S_OK : E_FAIL;
}

}  // namespace

void* ApiTableEntry(uint32_t index) {
  return g_providerAlive && index < kApiTableSize ? g_provider.table[index] : nullptr;
}

bool FileExists(const WString& path) {
  const fileapi::DWORD attributes = fileapi::GetFileAttributesW(path.c_str());
  return attributes != fileapi::INVALID_FILE_ATTRIBUTES && !(attributes & fileapi::FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT FindApiProviderPathIn(const WString& hostFolder, const WString& moduleFolder, const WCHAR* fileName,
                              WString* out, int* exists) {
  if (!fileName || !out) return E_FAIL;
  WString candidate = PathJoin(hostFolder, fileName);
  bool found = FileExists(candidate);
  if (!found) {
    candidate = PathJoin(moduleFolder, fileName);
    found = FileExists(candidate);
  }
  *out = std::move(candidate);
  if (exists) *exists = found ? 1 : 0;
  return S_OK;
}

HRESULT FindApiProviderPath(const WCHAR* fileName, WString* out, int* exists) {
  WString hostFolder;
  if (FAILED(GetModuleDirectory(nullptr, &hostFolder))) hostFolder.clear();
  return FindApiProviderPathIn(hostFolder, GetModuleFolder(), fileName, out, exists);
}

HRESULT LoadApiProvider(const WCHAR* path) {
  if (!g_providerAlive) return E_FAIL;
  ApiProviderState& state = g_provider;
  if (state.provider) return S_OK;
  HRESULT hr = E_FAIL;
  try {
    hr = TakeProvider(state, path);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  if (FAILED(hr)) state.Release();
  return hr;
}

HRESULT UnloadApiProvider() {
  if (!g_providerAlive || !g_provider.provider) return E_INVALIDARG;
  g_provider.Release();
  return S_OK;
}
