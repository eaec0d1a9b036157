/*
 * Counts Init and UnInit calls so that the first brings the engine up and the last takes it down.
 * Bringing up goes from curl to the component factory to the component references, then opens the
 * gate for detector calls; taking down closes that gate first and undoes the rest in reverse.
 * Detectors are created over the manager's own factory, and sign files and upload control go to
 * the components fetched from it. One recursive lock covers the public operations, so none of them
 * can overlap a takedown.
 */
#include "cloud/detect_manager.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "cloud/composite_detector.h"
#include "cloud/detector_calls.h"
#include "cloud/local_detector.h"
#include "cloud/net_detector.h"
#include "cloud/net_proxy_cfg.h"
#include "com/call_guard.h"
#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "net/curl_data_manager.h"
#include "platform/logger.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_detector.h"
#include "zqbw/izqbw_global_callback.h"
#include "zqbw/izqbw_local_detector.h"
#include "zqbw/izqbw_net_detector.h"
#include "zqbw/izqbw_net_proxy_cfg.h"

ZQBWDetectManagerImpl::ZQBWDetectManagerImpl(ComponentCreator create) : factory_(std::move(create)) {}

ZQBWDetectManagerImpl::ZQBWDetectManagerImpl() : factory_() {}

namespace {

// The engine brought up last. The process's instance is destroyed at exit after the singletons
// among its components, which are created during its first Init; a host that exits without its
// last UnInit has the engine taken down by an exit handler registered after those singletons, so
// it runs before they go.
std::atomic<ZQBWDetectManagerImpl*> engineUp{nullptr};

// The exchange empties the pointer before use, so the manager is picked up here at most once. If
// the host has already balanced its Init calls, the count is 0 and UnInitAll does nothing.
void TakeDownAtExit() {
  if (ZQBWDetectManagerImpl* manager = engineUp.exchange(nullptr)) manager->UnInitAll();
}

}  // namespace

ZQBWDetectManagerImpl::~ZQBWDetectManagerImpl() {
  // The compare-exchange overwrites its first argument when it fails, hence the local copy of
  // this. The registration is cleared only if it names this manager; another one registered later
  // stays in place.
  ZQBWDetectManagerImpl* self = this;
  engineUp.compare_exchange_strong(self, nullptr);
  if (initCount_ > 0) TakeDown();
}

// Drops all outstanding Init calls at once: a count of 3 goes straight to 0 with a single
// TakeDown, where UnInit would need three calls.
void ZQBWDetectManagerImpl::UnInitAll() {
  std::lock_guard<std::recursive_mutex> hold(apiLock_);
  if (initCount_ <= 0) return;
  initCount_ = 0;
  TakeDown();
}

HRESULT ZQBWDetectManagerImpl::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWDetectManager, this}});
}

HRESULT ZQBWDetectManagerImpl::Init(const DetectManagerInitParam* param) {
  return GuardCall("ZQBWDetectManagerImpl::Init", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    if (initCount_ >= 1) {
      LogPrint(GetLogger(), LOG_WARNING, nullptr, "ZQBWDetectManagerImpl::[Init] Init Ref: %u ",
               static_cast<uint32_t>(initCount_));
      // A nested Init ignores its parameter and only adds one to the count, so it needs its own
      // UnInit.
      ++initCount_;
      return S_OK;
    }
    // Nothing else has been started at this point, so a failure here can return without any
    // undoing.
    if (Curl_Data_Manager::Instance().Init() != 0) return ZQBW_E_CURL_STATE;
    curlHeld_ = true;
    const HRESULT hr = BringUp(param);
    if (FAILED(hr)) {
      // The references go before the factory, and curl goes last. The count is still 0, so the
      // next Init starts from the beginning.
      ReleaseComponents();
      factory_.ReleaseAll();
      Curl_Data_Manager::Instance().UnInit();
      curlHeld_ = false;
      LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWDetectManagerImpl::[Init] Failed, ErrorCode:%x",
               static_cast<uint32_t>(hr));
      return hr;
    }
    ZDetectorCalls::Instance().Open();
    ++initCount_;
    engineUp = this;
    static std::once_flag exitHandler;
    // This must stay after BringUp, because exit handlers and static destructors run in reverse
    // order of registration. One registration serves every manager, since the handler looks up the
    // current one when it runs.
    std::call_once(exitHandler, [] { std::atexit(&TakeDownAtExit); });
    return S_OK;
  });
}

// The logic process, the logic uploader and the communicator are not built yet: members the site
// does not hold stay empty and are skipped, as the site skips them.
HRESULT ZQBWDetectManagerImpl::BringUp(const DetectManagerInitParam* param) {
  // Each field is taken only when the caller's size covers it: a record of the minimum size
  // supplies reserved but no sink, and a NULL parameter leaves both at these defaults.
  InnerFactoryInitParam factoryParam{0, nullptr};
  if (param) {
    if (param->size >= kDetectManagerInitParamMinSize) factoryParam.reserved = param->reserved;
    if (param->size >= sizeof(DetectManagerInitParam)) factoryParam.falseListSink = param->falseListSink;
  }
  const HRESULT hr = factory_.Init(factoryParam);
  if (FAILED(hr)) return hr;
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectManagerImpl::[Init] Inner Component Init Succeed.");
  // The results of these lookups are not checked. Without a sign library Init still succeeds, and
  // loading a sign file then answers E_FAIL.
  factory_.GetComponent(IID_IZQBWSignLibrary, signLibrary_.put_void());
  factory_.GetComponent(IID_IZQBWLogicUploader, logicUploader_.put_void());
  factory_.GetComponent(IID_IZQBWLogicProcess, logicProcess_.put_void());
  factory_.GetComponent(IID_IZQBWCloudStateQuery, cloudState_.put_void());
  if (logicProcess_) logicProcess_->ForceWork();
  return S_OK;
}

void ZQBWDetectManagerImpl::ReleaseComponents() {
  cloudState_.reset();
  logicUploader_.reset();
  signLibrary_.reset();
  logicProcess_.reset();
}

// Detectors that hosts still hold finish their running calls before the components under them go.
void ZQBWDetectManagerImpl::TakeDown() {
  // Closing comes first, while the components that running calls rely on still exist.
  ZDetectorCalls::Instance().Close();
  ReleaseComponents();
  factory_.ReleaseAll();
  // The flag keeps curl's Init and UnInit calls paired.
  if (curlHeld_) Curl_Data_Manager::Instance().UnInit();
  curlHeld_ = false;
}

HRESULT ZQBWDetectManagerImpl::UnInit(uint32_t) {
  return GuardCall("ZQBWDetectManagerImpl::UnInit", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectManagerImpl::[UnInit] Init Ref: %u ",
             static_cast<uint32_t>(initCount_));
    // After two Init calls the first UnInit lowers the count to 1 and changes nothing else; the
    // second reaches 0 and takes the engine down. Further calls leave the count at 0 and still
    // return S_OK.
    if (initCount_ > 0 && --initCount_ == 0) {
      TakeDown();
      LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectManagerImpl::[UnInit] UnInit Success");
    }
    if (initCount_ < 0) initCount_ = 0;
    return S_OK;
  });
}

HRESULT ZQBWDetectManagerImpl::CreateObject(REFIID iid, void** out) {
  return GuardCall("ZQBWDetectManagerImpl::CreateObject", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Tested ahead of the init count, so a host can get the proxy configuration before the first
    // Init. The cloud state pointer passed along is NULL then.
    if (IsEqualGUID(iid, IID_IZQBWNetProxyCfg)) return CreateNetProxyCfg(cloudState_.get(), iid, out);
    if (initCount_ < 1) return E_NOINTERFACE;
    if (IsEqualGUID(iid, IID_IZQBWGlobalCallback)) return factory_.GetComponent(iid, out);
    return CreateDetector(iid, out);
  });
}

HRESULT ZQBWDetectManagerImpl::CreateDetector(REFIID iid, void** out) {
  ZRefPtr<IUnknown> detector;
  if (IsEqualGUID(iid, IID_IZQBWDetector)) {
    detector = ZRefPtr<IUnknown>(CreateCompositeDetector(&factory_).get());
  } else if (IsEqualGUID(iid, IID_IZQBWNetDetector)) {
    detector = ZRefPtr<IUnknown>(CreateNetDetector(&factory_).get());
  } else if (IsEqualGUID(iid, IID_IZQBWLocalDetector)) {
    detector = ZRefPtr<IUnknown>(CreateLocalDetector(&factory_).get());
  } else {
    return E_NOINTERFACE;
  }
  if (!detector) return E_OUTOFMEMORY;
  // The caller gets its own reference from QueryInterface, and the local one is released on
  // return. If the query fails, that release frees the new detector.
  return detector->QueryInterface(iid, out);
}

HRESULT ZQBWDetectManagerImpl::LoadSignFiles(SignFileList* list) {
  return GuardCall("ZQBWDetectManagerImpl::LoadSignFiles", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    if (initCount_ <= 0) return E_FAIL;
    // An array may be NULL only when its count is 0, and at least one count must be nonzero. Two
    // files with NULL others and otherCount 0 pass.
    if (!list || (list->fileCount == 0 && list->otherCount == 0) || (!list->files && list->fileCount > 0) ||
        (!list->others && list->otherCount > 0)) {
      return E_INVALIDARG;
    }
    uint32_t loaded = 0;
    HRESULT last = S_OK;
    for (uint32_t i = 0; i < list->fileCount; ++i) {
      SignFileEntry& entry = list->files[i];
      const SignFileInfo info{sizeof(SignFileInfo), kSignFileTypeFsg, entry.path, 0};
      {
        // Taken per file and always inside the API lock; LoadSignFile uses the same order, which
        // keeps the two locks free of deadlock.
        std::lock_guard<std::mutex> sign(signLock_);
        entry.result = signLibrary_ ? signLibrary_->AppendSignFile(&info, false) : E_FAIL;
      }
      // Kept for the log line only. With three files of which just the first loads, last holds a
      // failure, yet loaded is 1 and the call returns S_OK.
      last = entry.result;
      if (SUCCEEDED(entry.result)) ++loaded;
    }
    // These entries are only marked and never counted as loaded, so a list made up of them alone
    // returns E_FAIL.
    for (uint32_t i = 0; i < list->otherCount; ++i) list->others[i].result = E_NOTIMPL;
    list->loaded = loaded;
    list->reserved = 0;
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectManagerImpl::[LoadSignFile] LoadSignFile Result:%x",
             static_cast<uint32_t>(last));
    return loaded > 0 ? S_OK : E_FAIL;
  });
}

// Under the API lock throughout, so that a load cannot race the last UnInit releasing the library.
HRESULT ZQBWDetectManagerImpl::LoadSignFile(const SignFileInfo* info) {
  return GuardCall("ZQBWDetectManagerImpl::LoadSignFile", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    if (initCount_ <= 0) return E_FAIL;
    if (!info || !info->path) return E_POINTER;
    // The type is checked after the path, so a NULL path gives E_POINTER whatever the type.
    if (info->type != kSignFileTypeFsg) return E_NOTIMPL;
    HRESULT hr = E_FAIL;
    {
      std::lock_guard<std::mutex> sign(signLock_);
      if (signLibrary_) hr = signLibrary_->AppendSignFile(info, false);
    }
    LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWDetectManagerImpl::[LoadSignFile] Load %s, Result:%x",
             WideToUtf8(info->path).c_str(), static_cast<uint32_t>(hr));
    return hr;
  });
}

HRESULT ZQBWDetectManagerImpl::SetUploadCtrl(const UploadCtrlParam* param) {
  return GuardCall("ZQBWDetectManagerImpl::SetUploadCtrl", [&] {
    std::lock_guard<std::recursive_mutex> hold(apiLock_);
    if (initCount_ <= 0) return E_FAIL;
    if (!param) return E_INVALIDARG;
    // The flag bit means off, so it is inverted: set gives 0, clear gives 1. Without an uploader
    // the request is dropped and the answer is still S_OK.
    if (logicUploader_) logicUploader_->SetCanUpload((param->flags & kUploadCtrlOff) == 0 ? 1 : 0);
    return S_OK;
  });
}

HRESULT CreateDetectManager(REFIID iid, void** out) { return CreateSingletonAndQuery<ZQBWDetectManagerImpl>(iid, out); }
