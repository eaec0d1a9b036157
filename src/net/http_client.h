// The system's one HTTP primitive. One object serves one request sequence: add body parts, set
// limits and a sink, DoRequest (Reset in between when reused), read the answer. Around each
// transfer it applies the network check, the host back-off, the IP fallback and the host events,
// the process-wide proxy and DNS cache, the optional answer check and the response cap.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http_result.h"
#include "net/post_part.h"
#include "platform/unique_fd.h"
#include "zqbw/base.h"
#include "zqbw/izhttp_progress_callback.h"

class ZHostIPCache;

class ZHttpClient {
 public:
  static constexpr uint32_t kDefaultMaxResponseSize = 0x500000;
  static constexpr uint32_t kConnectTimeoutMs = 3000;

  // hosts NULL: the process-wide host cache.
  explicit ZHttpClient(ZHostIPCache* hosts = nullptr);
  ~ZHttpClient();
  ZHttpClient(const ZHttpClient&) = delete;
  ZHttpClient& operator=(const ZHttpClient&) = delete;

  int SetProgressCallback(IZHttpProgressCallback* sink, void* userData);
  // Caps the memory body and the download file alike; an answer past the cap is an error.
  void SetMaxResponseSize(uint32_t bytes) { maxResponseSize_ = bytes; }
  void SetVerifyResponse(bool on) { verify_ = on; }

  // Body parts: 0, or -1 when refused (NULL arguments, raw mode, texts that would break the
  // multipart framing). AddFile answers the system error when the file cannot be opened.
  int AddField(const char* name, const char* value);
  int AddIntField(const char* name, int value);
  int AddFile(const WCHAR* path);
  int AddFileData(const char* fileName, const void* data, uint32_t length);
  int SetRawBody(const void* data, uint32_t length);

  // Drops the parts and the last answer; the raw mode, the check, the sink and the cap stay.
  void Reset();

  HttpResult DoRequest(int timeoutMs, const WCHAR* url, int post, int maxSendSpeed, const WCHAR* downloadPath,
                       int force);
  HttpResult DoRequestUtf8(int timeoutMs, const char* url, int post, int maxSendSpeed, const char* downloadPath,
                           int force);

  const uint8_t* GetResponseData() const { return body_.empty() ? nullptr : body_.data(); }
  uint32_t GetResponseSize() const { return static_cast<uint32_t>(body_.size()); }
  const char* GetServerIP() const { return serverIp_.empty() ? nullptr : serverIp_.c_str(); }

  // Name resolution entries in libcurl's "host:port:address" form for this object's transfers,
  // bypassing the shared DNS cache (tests point a name at an address with them).
  void SetResolveOverrides(std::vector<std::string> entries) { resolveOverrides_ = std::move(entries); }

  static int IsHostName(const char* url);
  static int ReplaceHostWithIP(const char* url, const char* ip, std::string& out);

 private:
  struct Request {
    int timeoutMs;
    std::string url;
    int post;
    int maxSendSpeed;
    const char* downloadPath;
    int force;
  };

  int AddPart(std::unique_ptr<ZPostPart> part);
  HttpResult DoRequestUseCUrl(const Request& request);
  bool PrepareRequest();
  bool ApplyOptions(CURL* easy, const Request& request, curl_slist* headers);
  HttpResult ComposeResult(CURLcode code, long status, long osError) const;
  // The loopback-only guard for a URL whose host is host (NULL: unparsable) and for the proxy.
  bool GuardAllows(const char* url, const char* host);

  size_t OnHeader(const char* data, size_t size);
  size_t OnWrite(const char* data, size_t size);
  size_t RefuseOverCap();
  size_t OnRead(char* buffer, size_t room);
  int OnProgress();
  curl_socket_t OnOpenSocket(const curl_sockaddr* address);
  static size_t HeaderThunk(char* data, size_t size, size_t count, void* self);
  static size_t WriteThunk(char* data, size_t size, size_t count, void* self);
  static size_t ReadThunk(char* buffer, size_t size, size_t count, void* self);
  static int ProgressThunk(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static curl_socket_t OpenSocketThunk(void* self, curlsocktype purpose, curl_sockaddr* address);

  ZHostIPCache* hosts_;
  IZHttpProgressCallback* sink_ = nullptr;
  void* sinkUserData_ = nullptr;
  CURL* easy_ = nullptr;  // only during a transfer
  std::vector<std::unique_ptr<ZPostPart>> parts_;
  uint32_t totalSize_ = 0;
  uint32_t sentSize_ = 0;
  bool proxyUsed_ = false;
  std::string serverIp_;
  std::vector<uint8_t> body_;
  ZUniqueFd downloadFile_;
  bool rawBody_ = false;
  bool verify_ = false;
  bool statusSeen_ = false;
  bool checkRan_ = false;
  uint32_t receivedSize_ = 0;
  std::string headerText_;
  uint32_t maxResponseSize_ = kDefaultMaxResponseSize;
  uint16_t ownCode_ = 0;  // an own code that overrides the libcurl error of this transfer
  std::vector<std::string> resolveOverrides_;
};
