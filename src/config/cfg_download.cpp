/*
 * Runs one request on a local client, with the size cap and optional sink set before it starts,
 * and copies the body out before the client is destroyed.
 */
#include "config/cfg_download.h"

#include "net/http_client.h"

HttpResult DownloadText(const WCHAR* url, uint32_t maxBytes, int timeoutMs, IZHttpProgressCallback* sink,
                        std::string& out) {
  constexpr int kNoSpeedLimit = -1;
  ZHttpClient client;
  client.SetMaxResponseSize(maxBytes);
  if (sink) client.SetProgressCallback(sink, nullptr);
  const HttpResult result = client.DoRequest(timeoutMs, url, 0, kNoSpeedLimit, nullptr, 0);
  // Any other result leaves out as it was, so a partial body is not passed on.
  if (result == kHttpOk) out.append(reinterpret_cast<const char*>(client.GetResponseData()), client.GetResponseSize());
  return result;
}
