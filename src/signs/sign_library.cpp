/*
 * Wraps a local detection engine and keeps account of which sign files of type kSignFileTypeFsg it
 * has loaded. One self sign file is tracked in selfPath_ and the optional others in otherPaths_;
 * once a self file is loaded, the others are unloaded and later optional ones are turned away.
 * Init takes the engine's options from the site's configuration, and UnInit unloads the self file
 * before shutting the engine down. lock_ guards this bookkeeping, while detection and result calls
 * go straight to the engine without it.
 */
#include "signs/sign_library.h"

#include <unistd.h>

#include <algorithm>

#include "com/object_factory.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "signs/own_sign_files.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/izqbw_log_upload.h"
#include "zqbw/izqbwdt_cfg.h"

ZQLocalBWDetectorImpl2::ZQLocalBWDetectorImpl2() : engine_(new ZQLocalBWDetectorImpl()) {}

ZQLocalBWDetectorImpl2::~ZQLocalBWDetectorImpl2() = default;

HRESULT ZQLocalBWDetectorImpl2::QueryInterface(REFIID iid, void** out) {
  IZQBWSignLibrary* library = this;
  return QueryInterfaceFrom(
      library, iid, out,
      {{&IID_IZQBWSignLibrary, library}, {&IID_IZQBWLocalEngine, static_cast<IZQBWLocalEngine*>(this)}});
}

HRESULT ZQLocalBWDetectorImpl2::Init(IZQBWComponentSite* site) {
  return GuardCall("ZQLocalBWDetectorImpl2::Init", [&] {
    std::lock_guard<std::mutex> guard(lock_);
    if (initialised_) return S_FALSE;
    if (!site) return E_INVALIDARG;
    ZRefPtr<IZQfileCreator> creator;
    HRESULT hr = CreateHelperObject(IID_IZQfileCreator, creator.put_void());
    if (FAILED(hr)) return hr;
    ZRefPtr<IZQBWLogUpload> sink;
    // The result is not checked: log upload is optional, and its absence does not stop Init.
    site->GetComponent(IID_IZQBWLogUpload, sink.put_void());
    ZRefPtr<IZQbwdtCfg> config;
    hr = site->GetComponent(IID_IZQbwdtCfg, config.put_void());
    // A call that succeeds but yields no configuration still counts as a failure, since the
    // options below are read from it.
    if (FAILED(hr) || !config) return FAILED(hr) ? hr : E_FAIL;
    // The creator and sink are passed as raw pointers whose local references end with this call,
    // so an engine that keeps them needs references of its own.
    const LocalDetectOptions options{sizeof(LocalDetectOptions),
                                     creator.get(),
                                     sink.get(),
                                     config->GetTmpWSignValidTime(),
                                     config->GetBlackSignValidTime(),
                                     config->CheckNoFsgScan() ? 1u : 0u,
                                     config->GetLocalScanCtl()};
    hr = engine_->Init(&options);
    if (FAILED(hr)) return hr;
    // Remembered so that DropSelfSignFileLocked can unload this file without ever deleting it.
    backupPath_ = WideFrom(config->GetWbFsgFile());
    // Set only after the engine has started, so a failed Init can be tried again, while a repeated
    // one returns S_FALSE early.
    initialised_ = true;
    return hr;
  });
}

// The caller must hold lock_. selfPath_ is empty when no self file was loaded or when
// RemoveSignFile has already taken it back; there is then nothing to drop.
void ZQLocalBWDetectorImpl2::DropSelfSignFileLocked() {
  if (selfPath_.empty()) return;
  engine_->RemoveSignFile(kSignFileTypeFsg, selfPath_.c_str());
  // The file itself is deleted only if it is registered as our own and is not the configured
  // backup; a file supplied from elsewhere is merely unloaded.
  if (selfPath_ != backupPath_ && IsOwnSignFile(selfPath_)) {
    unlink(ToFsPath(selfPath_).c_str());
    ForgetOwnSignFile(selfPath_);
  }
  selfPath_.clear();
}

HRESULT ZQLocalBWDetectorImpl2::UnInit() {
  return GuardCall("ZQLocalBWDetectorImpl2::UnInit", [&] {
    std::lock_guard<std::mutex> guard(lock_);
    if (!initialised_) return S_OK;
    // This has to come before the engine's UnInit, because dropping the file calls the engine to
    // unload it.
    if (selfLoaded_) DropSelfSignFileLocked();
    selfLoaded_ = false;
    initialised_ = false;
    engine_->UnInit();
    otherPaths_.clear();
    return S_OK;
  });
}

HRESULT ZQLocalBWDetectorImpl2::AppendSignFile(const SignFileInfo* info, bool self) {
  return GuardCall("ZQLocalBWDetectorImpl2::AppendSignFile", [&] {
    if (!info || !info->path) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    // Requisite files pass even when a self file is loaded. The self flag is not consulted here,
    // so a further self file must be marked requisite to get through.
    if (!info->isRequisite && selfLoaded_) {
      LogPrintW(GetLogger(), LOG_IMPORT, nullptr,
                u"ZQLocalBWDetectorImpl2::[AppendSignFile] SelfSign Loaded, Ignore :%s", info->path);
      return S_FALSE;
    }
    // The engine loads the file before any bookkeeping changes, so a failure leaves the current
    // self file and the list of others as they were.
    const HRESULT hr = engine_->AppendSignFile(info->type, info->path);
    LogPrintW(GetLogger(), LOG_NORMAL, "ZQLocalBWDetectorImpl2::AppendSignFile",
              u"AppendResult:%x, SignType:%x, IsRequisite:%u, SignFile:%s", static_cast<uint32_t>(hr), info->type,
              info->isRequisite, info->path);
    // Files of other types are loaded but not tracked, so neither a new self file nor
    // ClearOtherSignFiles unloads them.
    if (FAILED(hr) || info->type != kSignFileTypeFsg) return hr;
    const WString path(info->path);
    if (self) {
      // A new self sign file takes the place of the one before; the same path is already loaded.
      if (selfPath_ != path) DropSelfSignFileLocked();
      selfLoaded_ = true;
      selfPath_ = path;
      ClearOtherSignFilesLocked();
    } else if (!info->isRequisite && std::find(otherPaths_.begin(), otherPaths_.end(), path) == otherPaths_.end()) {
      otherPaths_.push_back(path);
    }
    return hr;
  });
}

HRESULT ZQLocalBWDetectorImpl2::RemoveSignFile(uint32_t type, const WCHAR* path) {
  return GuardCall("ZQLocalBWDetectorImpl2::RemoveSignFile", [&] {
    const HRESULT hr = engine_->RemoveSignFile(type, path);
    if (SUCCEEDED(hr) && path) {
      std::lock_guard<std::mutex> guard(lock_);
      if (selfPath_ == path) selfPath_.clear();  // the caller took it back; it is no longer ours to drop
    }
    return hr;
  });
}

void ZQLocalBWDetectorImpl2::ClearOtherSignFilesLocked() {
  // Removal results are ignored and the list is emptied regardless, so a file that fails to unload
  // is not tried again.
  for (const WString& path : otherPaths_) engine_->RemoveSignFile(kSignFileTypeFsg, path.c_str());
  otherPaths_.clear();
}

HRESULT ZQLocalBWDetectorImpl2::ClearOtherSignFiles() {
  return GuardCall("ZQLocalBWDetectorImpl2::ClearOtherSignFiles", [&] {
    std::lock_guard<std::mutex> guard(lock_);
    ClearOtherSignFilesLocked();
    return S_OK;
  });
}

HRESULT ZQLocalBWDetectorImpl2::SetPriorityFile(uint32_t type, const WCHAR* path) {
  return engine_->SetPriorityFile(type, path);
}

HRESULT ZQLocalBWDetectorImpl2::AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) {
  return engine_->AddLocalResult(type, record, virusName);
}

HRESULT ZQLocalBWDetectorImpl2::ResetLocalWhiteSigns(const LocalWhiteSignElement* records, uint32_t count) {
  return GuardCall("ZQLocalBWDetectorImpl2::ResetLocalWhiteSigns", [&] {
    // A null array is accepted with count 0, which simply empties the engine's memory cache.
    if (!records && count) return E_INVALIDARG;
    HRESULT hr = engine_->ClearMemoryCache();
    // Stops at the first failure and returns it without rolling back: if record 2 of 5 fails,
    // records 0 and 1 have been added and 3 and 4 are not tried.
    for (uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      hr = engine_->AddLocalResult(kLocalResultWhite, &records[i].record, nullptr);
    }
    return hr;
  });
}

HRESULT ZQLocalBWDetectorImpl2::QueryMemoryCache(uint32_t* count) { return engine_->QueryMemoryCache(count); }

// Runs without lock_, so a scan does not wait here for a sign file being appended; coordinating
// the two is left to the engine.
HRESULT ZQLocalBWDetectorImpl2::Detect(LocalDetectRequest* request) { return engine_->Detect(request); }

HRESULT ZQLocalBWDetectorImpl2::FreeBuffer(VirusNameBlock* block) { return engine_->FreeBuffer(block); }

HRESULT CreateSignLibrary(REFIID iid, void** out) { return CreateAndQuery<ZQLocalBWDetectorImpl2>(iid, out); }

// Hands out the bare engine, with none of the self-file tracking above.
HRESULT CreateLocalBWDetector(REFIID iid, void** out) { return CreateAndQuery<ZQLocalBWDetectorImpl>(iid, out); }
