/*
 * Passes the host's proxy settings to the shared transfer settings and then to the cloud state, if
 * there is one. The factory hands the object out through QueryInterface, so the caller picks the
 * interface by iid.
 */
#include "cloud/net_proxy_cfg.h"

#include <memory>

#include "com/call_guard.h"
#include "com/com_object.h"
#include "net/curl_data_manager.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbw_net_proxy_cfg.h"

namespace {

class ZQBWNetProxyCfgImpl final : public IZQBWNetProxyCfg {
 public:
  explicit ZQBWNetProxyCfgImpl(IZQBWCloudStateQuery* cloudState) : cloudState_(cloudState) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWNetProxyCfg, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT SetNetProxyInfo(uint32_t socks, const WCHAR* address, uint32_t port, const WCHAR* user,
                          const WCHAR* password) override {
    return GuardCall("ZQBWNetProxyCfgImpl::SetNetProxyInfo", [&] {
      // A nonzero socks selects SOCKS5 with host names resolved by the proxy; zero selects an HTTP
      // proxy.
      Curl_Data_Manager::Instance().SetProxy(address, static_cast<int>(port), user, password,
                                             socks ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP);
      if (cloudState_) cloudState_->SetNetProxyInfo(socks, address, static_cast<int>(port), user, password);
      return S_OK;
    });
  }

 private:
  const ZRefPtr<IZQBWCloudStateQuery> cloudState_;
};

}  // namespace

HRESULT CreateNetProxyCfg(IZQBWCloudStateQuery* cloudState, REFIID iid, void** out) {
  return GuardCall("CreateNetProxyCfg", [&] {
    // If QueryInterface refuses the iid, the unique_ptr deletes the object; on success release()
    // gives it up and the caller's reference keeps it alive.
    auto object = std::make_unique<ZQBWNetProxyCfgImpl>(cloudState);
    const HRESULT hr = object->QueryInterface(iid, out);
    if (SUCCEEDED(hr)) object.release();
    return hr;
  });
}
