/*
 * Runs one file through the local engine and then refines the engine's answer before the caller
 * sees it. Init takes the components from the site and UnInit drops them; a detection between the
 * two first enters the process-wide call gate. The result passes from the engine through the
 * emergency rule and the application type lookup to the log and, on success, the data container,
 * so the container sees the refined form.
 */
#include "cloud/local_detector.h"

#include <new>

#include "cloud/detector_calls.h"
#include "cloud/emerg_check.h"
#include "com/call_guard.h"
#include "com/com_object.h"
#include "fileinfo/file_type_codes.h"
#include "platform/logger.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_local_engine.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbwdt_cfg.h"

namespace {

constexpr char kLocalDetectTag[] = "ZQBWLocalDetectorImpl::LocalDetect";

class ZQBWLocalDetectorImpl final : public IZQBWLocalDetector {
 public:
  // The site is kept as a plain pointer without a reference, so it must outlive the detector.
  explicit ZQBWLocalDetectorImpl(IZQBWComponentSite* site) : site_(site) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWLocalDetector, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(uint32_t) override {
    return GuardCall("ZQBWLocalDetectorImpl::Init", [&] {
      // Init is not counted: a second call changes nothing and returns S_FALSE, and a single
      // UnInit then undoes both.
      if (initialised_) return S_FALSE;
      const HRESULT hr = TakeComponents();
      // A failure can come after some components were already taken; they are dropped so that a
      // later Init starts from nothing.
      if (FAILED(hr)) {
        ReleaseComponents();
        return hr;
      }
      initialised_ = true;
      return S_OK;
    });
  }
  HRESULT UnInit(uint32_t) override {
    return GuardCall("ZQBWLocalDetectorImpl::UnInit", [&] {
      if (!initialised_) return S_FALSE;
      initialised_ = false;
      ReleaseComponents();
      return S_OK;
    });
  }
  HRESULT LocalDetect(LocalDetectRequest* request) override {
    return GuardCall("ZQBWLocalDetectorImpl::LocalDetect", [&] {
      if (!request || !request->result) return E_POINTER;
      // Held until Detect returns, which keeps a closing gate waiting and the components under
      // this call in place. The gate is entered before initialised_ is read.
      const ZDetectorCallScope scope;
      if (!scope.open() || !initialised_) return E_FAIL;
      return Detect(*request);
    });
  }
  HRESULT FreeLocalResult(VirusNameBlock* block) override {
    // The block goes back to the engine that made it, so the host has to free its results before
    // UnInit; afterwards the call returns E_FAIL.
    return GuardCall("ZQBWLocalDetectorImpl::FreeLocalResult",
                     [&] { return localEngine_ ? localEngine_->FreeBuffer(block) : E_FAIL; });
  }

 private:
  template <typename Itf>
  HRESULT FromSite(REFIID iid, ZRefPtr<Itf>& out) {
    return site_ ? site_->GetComponent(iid, out.put_void()) : E_POINTER;
  }

  // The local engine and the configuration are required; the data container and the result cache
  // may be missing and are then left out.
  HRESULT TakeComponents() {
    HRESULT hr = FromSite(IID_IZQBWLocalEngine, localEngine_);
    if (SUCCEEDED(hr)) hr = FromSite(IID_IZQbwdtCfg, config_);
    if (FAILED(hr)) return hr;
    FromSite(IID_IZQBWDataContainer, dataContainer_);
    FromSite(IID_IZQBWResultCache, resultCache_);
    // Needs the configuration taken above. The NULL channel makes the check ask without naming
    // one.
    emergCheck_ = CreateEmergCheck(config_.get(), nullptr);
    return emergCheck_ ? S_OK : E_OUTOFMEMORY;
  }

  void ReleaseComponents() {
    emergCheck_.reset();
    config_.reset();
    resultCache_.reset();
    dataContainer_.reset();
    localEngine_.reset();
  }

  HRESULT Detect(LocalDetectRequest& request) {
    const HRESULT hr = localEngine_->Detect(&request);
    LocalDetectResult& result = *request.result;
    // A file of a type not checked here that the channel's emergency list names goes to the cloud.
    if (result.status == kLocalKindNotSupported && emergCheck_->IsEmergFile(request.file, request.path)) {
      result.status = kLocalNoVerdict;
      result.fileTypeCode = static_cast<uint8_t>(kTypeFallback);
    }
    // Only white and black files carry a sign id worth looking up here. The exact size test keeps
    // appType from being written into a caller's structure of another size.
    if ((result.status == kLocalWhite || result.status == kLocalBlack) && result.size == sizeof(LocalDetectResult) &&
        resultCache_) {
      resultCache_->GetAppType(result.signId, &result.appType);
      LogPrint(GetLogger(), LOG_NORMAL, kLocalDetectTag, "AppType:%u", result.appType);
    }
    LogPrint(GetLogger(), LOG_NORMAL, kLocalDetectTag,
             "Result:%x, Status:%u, SignID:%u, Pos1:%d, Value1:%u, Pos2:%d, Value2:%u, ZQFile:%p, FileName:%s",
             static_cast<uint32_t>(hr), result.status, result.signId, result.fileTypeCode, result.value1, result.pos2,
             result.value2, static_cast<void*>(request.file), request.path ? WideToUtf8(request.path).c_str() : "NULL");
    // The record is made after the changes above and is skipped when the engine failed; the
    // engine's own HRESULT is returned either way.
    if (hr >= 0 && dataContainer_) dataContainer_->AddLocalResult(&request);
    return hr;
  }

  IZQBWComponentSite* const site_;
  bool initialised_ = false;
  ZRefPtr<IZQBWLocalEngine> localEngine_;
  ZRefPtr<IZQBWDataContainer> dataContainer_;
  ZRefPtr<IZQBWResultCache> resultCache_;
  ZRefPtr<IZQbwdtCfg> config_;
  ZRefPtr<IZQBWEmergCheck> emergCheck_;
};

}  // namespace

ZRefPtr<IZQBWLocalDetector> CreateLocalDetector(IZQBWComponentSite* site) {
  auto* detector = new (std::nothrow) ZQBWLocalDetectorImpl(site);
  return detector ? ZRefPtr<IZQBWLocalDetector>(detector) : nullptr;
}
