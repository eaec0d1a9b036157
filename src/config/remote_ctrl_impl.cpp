/*
 * Lets several users in one process share a single remote-control worker. The first successful
 * Init starts it, the UnInit matching the last Init stops it, and calls in between only move the
 * count. One lock covers both the count and the worker calls, so version queries wait while a
 * start or stop is running.
 */
#include "config/remote_ctrl_impl.h"

#include "com/com_object.h"
#include "config/remote_ctrl.h"
#include "platform/critical_section.h"
#include "zqbw/izqbw_remote_ctrl.h"

namespace {

class ZQBWRemoteCtrlImpl final : public IZQBWRemoteCtrl {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Both interface ids lead to the same object.
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWRemoteCtrl, this}, {&IID_IZQBWRemoteCtrlAlt, this}});
  }
  ZQBW_REFCOUNTED_SINGLETON();

  HRESULT Init() override {
    return GuardCall("ZQBWRemoteCtrlImpl::Init", [&] {
      ZCriticalSectionLock guard(lock_);
      if (initCount_ >= 1) {
        ++initCount_;
        return S_OK;
      }
      const HRESULT hr = worker_.Init();
      // A failed start leaves the count at 0, so the next Init tries to start the worker again.
      if (SUCCEEDED(hr)) ++initCount_;
      return hr;
    });
  }
  HRESULT UnInit() override {
    return GuardCall("ZQBWRemoteCtrlImpl::UnInit", [&] {
      ZCriticalSectionLock guard(lock_);
      // An unmatched UnInit must not leave the count below zero, or the next Init would only count.
      if (initCount_ <= 0) return S_OK;
      // The worker's UnInit waits for its thread with this lock held, so code on that thread must
      // not call back into this object.
      return --initCount_ == 0 ? worker_.UnInit() : S_OK;
    });
  }
  HRESULT GetCtrlVersion(int product, int* version) override { return GetCtrlVersionEx(product, version, nullptr); }
  HRESULT GetCtrlVersionEx(int product, int* version, int* delaySeconds) override {
    return GuardCall("ZQBWRemoteCtrlImpl::GetCtrlVersion", [&] {
      ZCriticalSectionLock guard(lock_);
      if (initCount_ <= 0) return E_FAIL;
      return worker_.GetCtrlVersion(product, version, delaySeconds);
    });
  }

 private:
  ZQBWRemoteCtrl worker_;
  ZCriticalSection lock_;
  int32_t initCount_ = 0;
};

}  // namespace

HRESULT CreateZQBWRemoteCtrlImpl(REFIID iid, void** out) {
  return CreateSingletonAndQuery<ZQBWRemoteCtrlImpl>(iid, out);
}
