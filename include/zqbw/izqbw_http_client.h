// The module's HTTP client as hosts see it: class "ZQBW.ZQBWHttpClientImpl.1".
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izhttp_progress_callback.h"

constexpr CLSID CLSID_ZQBWHttpClientImpl = MakeGuid("CA7BFA00-997C-4A20-8C3E-6F67D629AC69");
// The object answers both ids with the same interface.
constexpr IID IID_IZQBWHttpClient = MakeGuid("DDB61D37-C1AC-421D-ACA4-65359C83A197");
constexpr IID IID_IZQBWHttpClientAlt = MakeGuid("6AF307A2-77C8-41C4-B684-F0D3C8429C18");

// Request results: 0 for a completed transfer with a 2xx answer; otherwise the low 16 bits hold the
// HTTP status, a libcurl error or an own code and the high 16 bits the system error or 0xFFFF.
class IZQBWHttpClient : public IUnknown {
 public:
  // Body parts of a multipart POST; 0 on success, -1 (or a system error for AddFile) when refused.
  virtual int AddField(const char* name, const char* value) = 0;
  virtual int AddIntField(const char* name, int value) = 0;
  virtual int AddFileData(const char* fileName, const void* data, uint32_t length) = 0;
  virtual int AddFile(const WCHAR* path) = 0;
  virtual void Reset() = 0;
  virtual int SetProgressCallback(IZHttpProgressCallback* sink, void* userData) = 0;
  // post 0 is a GET; maxSendSpeed -1 means no limit; downloadPath NULL keeps the answer in memory.
  virtual uint32_t DoRequest(const WCHAR* url, int post, int timeoutMs, int maxSendSpeed,
                             const WCHAR* downloadPath) = 0;
  virtual uint32_t GetResponseSize() = 0;
  virtual const uint8_t* GetResponseData() = 0;
  virtual const char* GetServerIP() = 0;
  // Sets the proxy of every transfer of the process; a NULL or empty address switches it off.
  virtual HRESULT SetNetProxyInfo(int socks, const WCHAR* address, int port, const WCHAR* user,
                                  const WCHAR* password) = 0;
  virtual int SetRawBody(const void* data, uint32_t length) = 0;

 protected:
  ~IZQBWHttpClient() = default;
};
