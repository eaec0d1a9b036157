/*
 * Exposes one HTTP client to hosts as a reference-counted COM object. Request calls are forwarded
 * to client_, mostly through a guard that is given the method's name and, for non-HRESULT methods,
 * a fallback result. Progress runs the other way: client_ calls back into this object, which
 * relays to the host's sink if one is set. Proxy settings bypass client_ and go to a shared
 * manager.
 */
#include "net/zqbw_http_client_impl.h"

#include "com/com_object.h"
#include "net/curl_data_manager.h"
#include "net/http_client.h"
#include "platform/logger.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_http_client.h"

namespace {

// The progress interface is inherited privately and is absent from QueryInterface, so hosts cannot
// obtain the adapter role from this object.
class ZQBWHttpClientImpl final : public IZQBWHttpClient, private IZHttpProgressCallback {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWHttpClient, this}, {&IID_IZQBWHttpClientAlt, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  int AddField(const char* name, const char* value) override {
    return GuardCallOr("ZQBWHttpClientImpl::AddField", -1, [&] { return client_.AddField(name, value); });
  }
  int AddIntField(const char* name, int value) override {
    return GuardCallOr("ZQBWHttpClientImpl::AddIntField", -1, [&] { return client_.AddIntField(name, value); });
  }
  int AddFileData(const char* fileName, const void* data, uint32_t length) override {
    return GuardCallOr("ZQBWHttpClientImpl::AddFileData", -1,
                       [&] { return client_.AddFileData(fileName, data, length); });
  }
  int AddFile(const WCHAR* path) override {
    return GuardCallOr("ZQBWHttpClientImpl::AddFile", -1, [&] { return client_.AddFile(path); });
  }
  void Reset() override { client_.Reset(); }
  int SetProgressCallback(IZHttpProgressCallback* sink, void* userData) override {
    // The sink is kept as a plain pointer and no reference is taken here, so it must stay alive
    // while transfers can report to it. It is stored before the client is given this object, so a
    // callback finds the new sink. Passing null detaches the host but leaves the adapter
    // registered.
    hostSink_ = sink;
    return client_.SetProgressCallback(this, userData);
  }
  uint32_t DoRequest(const WCHAR* url, int post, int timeoutMs, int maxSendSpeed, const WCHAR* downloadPath) override {
    // The argument order differs from the interface: timeoutMs moves to the front, ahead of url
    // and post. Several of these are plain ints, so swapping them would still compile. The
    // fallback is an HTTP result code, not the -1 used by the int methods.
    return GuardCallOr("ZQBWHttpClientImpl::DoRequest", MakeHttpResult(kHttpTransferException),
                       [&] { return client_.DoRequest(timeoutMs, url, post, maxSendSpeed, downloadPath, 0); });
  }
  uint32_t GetResponseSize() override { return client_.GetResponseSize(); }
  const uint8_t* GetResponseData() override { return client_.GetResponseData(); }
  const char* GetServerIP() override { return client_.GetServerIP(); }
  HRESULT SetNetProxyInfo(int socks, const WCHAR* address, int port, const WCHAR* user,
                          const WCHAR* password) override {
    return GuardCall("ZQBWHttpClientImpl::SetNetProxyInfo", [&] {
      // Only the address is logged; user and password are left out. The temporary UTF-8 string
      // lives until the end of this statement, so the pointer stays valid during the call.
      LogPrint(GetLogger(), LOG_WARNING, nullptr, "ZQBWHttpClientImpl::[SetNetProxyInfo] ProxyAddress:%s",
               address ? WideToUtf8(address).c_str() : "NULL");
      // These settings are stored in the shared Curl_Data_Manager instance, not in this object.
      // The SOCKS type chosen has the proxy resolve host names, so no local lookup of the target
      // is needed.
      Curl_Data_Manager::Instance().SetProxy(address, port, user, password,
                                             socks ? CURLPROXY_SOCKS5_HOSTNAME : CURLPROXY_HTTP);
      return S_OK;
    });
  }
  int SetRawBody(const void* data, uint32_t length) override {
    return GuardCallOr("ZQBWHttpClientImpl::SetRawBody", -1, [&] { return client_.SetRawBody(data, length); });
  }

 private:
  // The adapter between the client and the host's sink: without a host sink, transfers go on.
  int OnSendData(int percent, double speed, double remaining, void* userData) override {
    return hostSink_ ? hostSink_->OnSendData(percent, speed, remaining, userData) : 1;
  }
  int OnRecvData(int bytes, void* userData) override { return hostSink_ ? hostSink_->OnRecvData(bytes, userData) : 1; }
  // The neutral answer here is 0, not the 1 of the two methods above, because a nonzero value
  // would mean cancelled.
  int IsCancelled(void* userData) override { return hostSink_ ? hostSink_->IsCancelled(userData) : 0; }

  // A host may use this class without any other component, so it holds the libcurl state itself.
  ZCurlUser curl_;
  // Declared after curl_, so it is constructed later and destroyed earlier: the client never
  // outlives the libcurl state it uses. Keep this order.
  ZHttpClient client_;
  IZHttpProgressCallback* hostSink_ = nullptr;
};

}  // namespace

HRESULT CreateZQBWHttpClientImpl(REFIID iid, void** out) { return CreateAndQuery<ZQBWHttpClientImpl>(iid, out); }
