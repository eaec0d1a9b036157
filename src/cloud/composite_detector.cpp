/*
 * Joins a local and a net detector behind one interface and forwards each operation to the half
 * that serves it. Init brings up the net half before the local one, and UnInit takes them down in
 * the opposite order. The forwarding methods don't look at the initialised flag, so the answer
 * before Init is whatever the chosen half returns.
 */
#include "cloud/composite_detector.h"

#include <new>

#include "cloud/local_detector.h"
#include "cloud/net_detector.h"
#include "com/call_guard.h"
#include "com/com_object.h"

namespace {

class ZQBWCompositeDetectorImpl final : public IZQBWDetector {
 public:
  ZQBWCompositeDetectorImpl(ZRefPtr<IZQBWLocalDetector> local, ZRefPtr<IZQBWNetDetector> net)
      : local_(std::move(local)), net_(std::move(net)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWDetector, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(const DetectorInitParam* param) override {
    return GuardCall("ZQBWCompositeDetectorImpl::Init", [&] {
      if (initialised_) return S_FALSE;
      if (!param || param->size < kDetectorInitParamMinSize) return E_INVALIDARG;
      // The halves get a full-size copy, so a host may pass a shorter record. The reserved field
      // is read only when the caller's size covers it, and is 0 otherwise.
      const DetectorInitParam copy{sizeof(DetectorInitParam), param->channel, param->requestKey, param->flags,
                                   param->size >= sizeof(DetectorInitParam) ? param->reserved : 0};
      HRESULT hr = net_->Init(&copy);
      if (SUCCEEDED(hr)) hr = local_->Init(0);
      if (FAILED(hr)) {
        // Both halves are taken down whichever one failed, so UnInit also reaches a half whose
        // Init failed or never ran. The flag stays false and Init may be repeated.
        local_->UnInit(0);
        net_->UnInit(0);
        return hr;
      }
      initialised_ = true;
      return hr;
    });
  }
  HRESULT UnInit(uint32_t) override {
    return GuardCall("ZQBWCompositeDetectorImpl::UnInit", [&] {
      if (!initialised_) return S_FALSE;
      initialised_ = false;
      local_->UnInit(0);
      net_->UnInit(0);
      return S_OK;
    });
  }
  HRESULT LocalDetect(LocalDetectRequest* request) override { return local_->LocalDetect(request); }
  HRESULT FreeLocalResult(VirusNameBlock* block) override { return local_->FreeLocalResult(block); }
  HRESULT NetDetect(const NetDetectRequest* request, const NetDetectCallbackParam* callback) override {
    return net_->NetDetect(request, callback);
  }
  HRESULT NotifyStop(uint32_t flags) override { return net_->NotifyStop(flags); }
  HRESULT ClearStatus(uint32_t flags) override { return net_->ClearStatus(flags); }
  HRESULT Reserved(void* first, void* second) override { return net_->Reserved(first, second); }

 private:
  bool initialised_ = false;
  // Neither reference changes after construction, and the creating function refuses a NULL half,
  // so the forwarders use them unchecked.
  const ZRefPtr<IZQBWLocalDetector> local_;
  const ZRefPtr<IZQBWNetDetector> net_;
};

}  // namespace

ZRefPtr<IZQBWDetector> CreateCompositeDetector(IZQBWComponentSite* site) {
  ZRefPtr<IZQBWLocalDetector> local = CreateLocalDetector(site);
  ZRefPtr<IZQBWNetDetector> net = CreateNetDetector(site);
  // If just one half was created, its smart pointer releases it on this return.
  if (!local || !net) return nullptr;
  auto* detector = new (std::nothrow) ZQBWCompositeDetectorImpl(std::move(local), std::move(net));
  return detector ? ZRefPtr<IZQBWDetector>(detector) : nullptr;
}
