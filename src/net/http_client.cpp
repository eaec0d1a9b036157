/*
 * Sends one HTTP request built from body parts and returns a packed result code. DoRequest
 * converts its arguments and DoRequestUtf8 picks the route: the host name first, then the host's
 * cached address if the name fails or is marked unusable. DoRequestUseCUrl makes one attempt: it
 * rewinds the parts, sets the options and runs libcurl, which calls back through the static thunks
 * into the On methods. Those share counters, body and ownCode_ through the client, so one client
 * runs one request at a time. ComposeResult turns the outcome into the code.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "net/curl_data_manager.h"
#include "net/host_ip_cache.h"
#include "net/network_check.h"
#include "net/response_check.h"
#include "net/url_host.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/wide_string.h"

namespace {

constexpr char kTag[] = "ZHttpClient::DoRequestUseCUrl";
constexpr long kDnsCacheSeconds = 3600;
// About 24.8 days, used when the caller passes a negative timeout.
constexpr long kNoPracticalTimeoutMs = 0x7FFFFFFF;
constexpr double kUnknownRemainingSeconds = 3600.0;
constexpr std::string_view kStatusOk11 = "HTTP/1.1 200 OK";
constexpr std::string_view kStatusOk10 = "HTTP/1.0 200 OK";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Copies into a typed local, bounded by both sizes, since the given address may be shorter than
// the structure. The whole 127 block counts as loopback; for IPv6 it is ::1 alone, so an IPv4
// address mapped into IPv6 is refused.
bool IsLoopbackAddress(const curl_sockaddr* address) {
  if (address->family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &address->addr, std::min<size_t>(sizeof in, address->addrlen));
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (address->family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address->addr, std::min<size_t>(sizeof in6, address->addrlen));
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr);
  }
  return false;
}

// Runs a callback body; an exception becomes the transfer's own code and the callback's abort.
template <typename F, typename R>
R GuardCallback(uint16_t& ownCode, R abortValue, F&& body) {
  // libcurl is C code, so an exception must not pass through its frames.
  try {
    return body();
  } catch (...) {
    ownCode = kHttpTransferException;
    return abortValue;
  }
}

}  // namespace

ZHttpClient::ZHttpClient(ZHostIPCache* hosts) : hosts_(hosts ? hosts : &ZHostIPCache::Instance()) {}

ZHttpClient::~ZHttpClient() { Reset(); }

int ZHttpClient::SetProgressCallback(IZHttpProgressCallback* sink, void* userData) {
  sink_ = sink;
  sinkUserData_ = userData;
  return 0;
}

int ZHttpClient::AddPart(std::unique_ptr<ZPostPart> part) {
  parts_.push_back(std::move(part));
  return 0;
}

int ZHttpClient::AddField(const char* name, const char* value) {
  if (!name || !value || rawBody_) return -1;
  if (!IsSafeMultipartName(name) || !IsSafeMultipartValue(value)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::AddField] refused field %s: it would break the framing",
             IsSafeMultipartName(name) ? name : "(name)");
    return -1;
  }
  return AddPart(std::make_unique<ZPostFieldPart>(name, value));
}

int ZHttpClient::AddIntField(const char* name, int value) { return AddField(name, std::to_string(value).c_str()); }

int ZHttpClient::AddFile(const WCHAR* path) {
  if (!path || rawBody_) return -1;
  const WString widePath(path);
  const std::string fileName = WideToUtf8(PathFileName(widePath));
  if (!IsSafeMultipartName(fileName)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr,
             "[ZHttpClient::AddFile] refused a file name that would break the framing");
    return -1;
  }
  std::unique_ptr<ZPostPart> part;
  const int error = ZPostFilePart::Open(ToFsPath(widePath), fileName, part);
  if (error != 0) return error;
  return AddPart(std::move(part));
}

int ZHttpClient::AddFileData(const char* fileName, const void* data, uint32_t length) {
  if (!fileName || !data || rawBody_) return -1;
  if (!IsSafeMultipartName(fileName)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr,
             "[ZHttpClient::AddFileData] refused a file name that would break the framing");
    return -1;
  }
  return AddPart(std::make_unique<ZPostBufferPart>(fileName, data, length));
}

int ZHttpClient::SetRawBody(const void* data, uint32_t length) {
  if (!data || length == 0) return -1;
  AddPart(std::make_unique<ZPostRawPart>(data, length));
  // From here AddField, AddFile and AddFileData refuse further parts, and PrepareRequest and
  // OnRead leave out the multipart closing line.
  rawBody_ = true;
  return 0;
}

void ZHttpClient::Reset() {
  parts_.clear();
  totalSize_ = 0;
  sentSize_ = 0;
  body_.clear();
  statusSeen_ = false;
  checkRan_ = false;
  receivedSize_ = 0;
  headerText_.clear();
  downloadFile_.Reset();
}

int ZHttpClient::IsHostName(const char* url) { return ::IsHostName(url); }

int ZHttpClient::ReplaceHostWithIP(const char* url, const char* ip, std::string& out) {
  return ::ReplaceHostWithIP(url, ip, out);
}

HttpResult ZHttpClient::DoRequest(int timeoutMs, const WCHAR* url, int post, int maxSendSpeed,
                                  const WCHAR* downloadPath, int force) {
  if (!url) return MakeHttpResult(kHttpNoStart, 0);
  // Held in a local because the pointer passed below must stay valid for the whole request; a null
  // path, unlike an empty one, means the body stays in memory.
  const std::string path = downloadPath ? ToFsPath(downloadPath) : std::string();
  return DoRequestUtf8(timeoutMs, WideToUtf8(url).c_str(), post, maxSendSpeed, downloadPath ? path.c_str() : nullptr,
                       force);
}

HttpResult ZHttpClient::DoRequestUtf8(int timeoutMs, const char* url, int post, int maxSendSpeed,
                                      const char* downloadPath, int force) {
  if (!IsNetworkAvailable()) return MakeHttpResult(kHttpNoNetwork);
  if (!url) return kHttpNullUtf8Url;
  const std::optional<std::string> host = ParseUrlHost(url);
  if (!GuardAllows(url, host ? host->c_str() : nullptr)) return MakeHttpResult(kHttpOutsideLoopback);

  const uint32_t start = GetTickCount();
  Request request{timeoutMs, url, post, maxSendSpeed, downloadPath, force};
  std::string eventUrl = url;
  // Tells whether the final attempt went to an address instead of a name; such an attempt has
  // nothing to teach the address cache.
  bool ipRequest = true;
  HttpResult result;
  std::string ip;
  // The last good address of the host, when it is known and the URL can be rewritten to it.
  const auto rewriteToCachedIp = [&] {
    std::string rewritten;
    if (!hosts_->GetCachedIP(url, ip) || !ReplaceHostWithIP(url, ip.c_str(), rewritten)) return false;
    // Both URLs change together, so the closing event is recorded against the address and not the
    // name.
    request.url = rewritten;
    eventUrl = rewritten;
    return true;
  };
  // A rewritten URL is sent only when the guard allows its address.
  const auto sendRewritten = [&] {
    return GuardAllows(request.url.c_str(), ip.c_str()) ? DoRequestUseCUrl(request)
                                                        : MakeHttpResult(kHttpOutsideLoopback);
  };
  if (!host || IsDottedIPv4(*host)) {
    result = DoRequestUseCUrl(request);
  } else if (hosts_->IsHostUsable(url)) {
    ipRequest = false;
    result = DoRequestUseCUrl(request);
    if (result != kHttpOk) {
      // A refusal by the back-off sent nothing, so it is no failure of the host; the host's last
      // good address is still tried.
      if (HttpResultLow(result) != kHttpHostBackedOff) hosts_->RecordEvent(url, kHostEventTransferFailed);
      // The second attempt gets what is left: of 30000 ms with 12000 used, 18000. A negative
      // timeout survives the unsigned arithmetic: -1 with 5000 used becomes -5001, still negative
      // and so still without a practical limit.
      const uint32_t used = GetTickCount() - start;
      if (used < static_cast<uint32_t>(timeoutMs) && rewriteToCachedIp()) {
        request.timeoutMs = static_cast<int>(static_cast<uint32_t>(timeoutMs) - used);
        result = sendRewritten();
        ipRequest = true;
        // The address worked where the name did not, so the name is marked unusable and later
        // requests go straight to the address until IsHostUsable ends the period.
        if (result == kHttpOk) hosts_->RecordEvent(url, kHostEventNameUnusable);
      }
    }
  } else if (rewriteToCachedIp()) {
    result = sendRewritten();
  } else {
    // An unusable name without a stored address is still tried, as no other route is left.
    ipRequest = false;
    result = DoRequestUseCUrl(request);
  }

  // Requests that were never sent say nothing about the host.
  const uint16_t low = HttpResultLow(result);
  if (low != kHttpHostBackedOff && low != kHttpOutsideLoopback) {
    hosts_->RecordEvent(eventUrl.c_str(), result == kHttpOk ? kHostEventSuccess : kHostEventTransferFailed);
  }
  // Through a proxy serverIp_ would be the proxy's address, which must not be stored for the host.
  if (result == kHttpOk && !ipRequest && !proxyUsed_ && !serverIp_.empty()) hosts_->RememberIP(url, serverIp_.c_str());
  return result;
}

// Outside loopback-only mode this lets everything through. In it, both the host and a configured
// proxy must be loopback, since a proxy elsewhere would carry a local URL off the machine. A null
// host is refused.
bool ZHttpClient::GuardAllows(const char* url, const char* host) {
  if (!IsLoopbackOnlyMode()) return true;
  const std::string proxy = Curl_Data_Manager::Instance().ProxyAddress();
  const bool hostOk = host && IsLoopbackHost(host);
  const bool proxyOk = proxy.empty() || LoopbackGuardAllowsUrl(proxy.c_str());
  if (!hostOk || !proxyOk) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::DoRequest] loopback-only mode refuses %s, URL:%s",
             hostOk ? "the proxy" : "the host", url);
  }
  return hostOk && proxyOk;
}

bool ZHttpClient::PrepareRequest() {
  sentSize_ = 0;
  serverIp_.clear();
  body_.clear();
  headerText_.clear();
  totalSize_ = 0;
  statusSeen_ = false;
  checkRan_ = false;
  receivedSize_ = 0;
  ownCode_ = 0;
  proxyUsed_ = false;
  downloadFile_.Reset();
  // The size announced to libcurl is the sum of the parts plus the closing line, so each part's
  // GetSize must match what its Read will deliver.
  uint64_t total = rawBody_ ? 0 : kMultipartClosingLine.size();
  for (const auto& part : parts_) {
    // Parts may have been read by an earlier attempt; without the rewind a second one would find
    // them already used up.
    if (!part->Rewind()) return false;
    total += part->GetSize();
  }
  // The sent and total counters are 32 bits wide, so a body of 4 GiB or more does not start.
  if (total > std::numeric_limits<uint32_t>::max()) return false;
  totalSize_ = static_cast<uint32_t>(total);
  return true;
}

bool ZHttpClient::ApplyOptions(CURL* easy, const Request& request, curl_slist* headers) {
  if (request.post) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(totalSize_));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ZHttpClient::ReadThunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (request.maxSendSpeed != -1) {
    curl_easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(request.maxSendSpeed));
  }
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  const long timeout = request.timeoutMs < 0 ? kNoPracticalTimeoutMs : request.timeoutMs;
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout);
  // The connect limit never exceeds that of the whole request: a 3000 ms request gives connecting
  // at most 3000 ms.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeout, kConnectTimeoutMs));
  // Keeps libcurl from using signals for timeouts, which would upset a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ZHttpClient::HeaderThunk);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ZHttpClient::WriteThunk);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ZHttpClient::ProgressThunk);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // libcurl calls the progress function only when this is 0, and OnProgress is where a cancel is
  // noticed.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (IsLoopbackOnlyMode()) {
    // GuardAllows sees just the text of the URL; this hook tests the address the name really
    // resolved to, before a socket exists.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &ZHttpClient::OpenSocketThunk);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  }
  proxyUsed_ = Curl_Data_Manager::Instance().TryToUseProxy(easy) == 1;
  // Resolve overrides are written into the DNS cache in use; with the shared one they would leak
  // into other transfers.
  if (CURLSH* share = Curl_Data_Manager::Instance().share(); share && resolveOverrides_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
  }
  curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // These results are checked because a request without the scheme limits or its URL must not go
  // out. Following redirects is left at libcurl's default, off, so a redirect comes back as its
  // own status.
  return curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
}

HttpResult ZHttpClient::DoRequestUseCUrl(const Request& request) {
  const char* url = request.url.c_str();
  if (request.force) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::DoRequest] bForceRequest:%d, URL:%s", request.force, url);
    // A success event zeroes the host's wait, so the CanSendQuery test below lets a forced request
    // through.
    hosts_->RecordEvent(url, kHostEventSuccess);
  }
  if (!hosts_->CanSendQuery(url)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::DoRequestUseCUrl] Request TooMuch, URL:%s", url);
    return MakeHttpResult(kHttpHostBackedOff);
  }
  if (request.url.empty()) return MakeHttpResult(kHttpNoStart);
  if (!PrepareRequest()) return MakeHttpResult(kHttpNoStart);

  EasyHandle easy(curl_easy_init());
  if (!easy) return MakeHttpResult(kHttpNoStart);
  if (request.downloadPath) {
    // Truncated at once: a shorter answer must not leave the tail of an older file behind.
    downloadFile_.Reset(::open(request.downloadPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!downloadFile_.valid()) return MakeHttpResult(kHttpDownloadFileFailed);
  }
  // libcurl does not copy the header and resolve lists, so both are locals that last until the
  // transfer is over.
  HeaderList headers;
  if (request.post) {
    headers.reset(curl_slist_append(nullptr, std::string(kPostHeaderBlock).c_str()));
    if (!headers) {
      downloadFile_.Reset();
      return MakeHttpResult(kHttpNoStart);
    }
  }
  HeaderList resolve;
  for (const std::string& entry : resolveOverrides_) {
    curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
    if (!grown) return MakeHttpResult(kHttpNoStart);
    // curl_slist_append returns the same head for a non-empty list, so ownership is given up
    // first; a plain reset would free the list it had just taken over. On failure the old list
    // stays owned.
    resolve.release();
    resolve.reset(grown);
  }
  if (resolve) curl_easy_setopt(easy.get(), CURLOPT_RESOLVE, resolve.get());
  if (!ApplyOptions(easy.get(), request, headers.get())) {
    downloadFile_.Reset();
    return MakeHttpResult(kHttpNoStart);
  }

  // OnRead asks this handle for the upload speed, so it is set for the length of the transfer and
  // cleared before the handle is freed.
  easy_ = easy.get();
  CURLcode code = curl_easy_perform(easy_);
  long osError = 0, status = 0;
  if (code != CURLE_OK) {
    double connectTime = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osError);
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME, &connectTime);
    // A timeout with no connect time means the connection was never made, so it is reported as a
    // connect failure.
    if (code == CURLE_OPERATION_TIMEDOUT && connectTime == 0) code = CURLE_COULDNT_CONNECT;
    LogPrint(GetLogger(), LOG_ERROR, nullptr,
             "[ZHttpClient::DoRequestUseCUrl] result:%d, url:%s, total size:%d, send size:%u, receive size:%u",
             static_cast<int>(code), url, static_cast<int>(totalSize_), sentSize_, receivedSize_);
  } else {
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "result:%d, url:%s, total size:%d, send size:%u, receive size:%u",
             static_cast<int>(code), url, static_cast<int>(totalSize_), sentSize_, receivedSize_);
  }
  char* primaryIp = nullptr;
  // The string belongs to the handle and must be copied before easy.reset().
  if (curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &primaryIp) == CURLE_OK && primaryIp) serverIp_ = primaryIp;
  easy_ = nullptr;
  easy.reset();
  downloadFile_.Reset();
  return ComposeResult(code, status, osError);
}

// A 2xx status counts as success, but with verify_ set a 204 fails: its status line is not "200
// OK", so no check ran. For a failed transfer ownCode_ goes before libcurl's code, which would
// only say that a callback stopped it. A completed 404 comes back as 404.
HttpResult ZHttpClient::ComposeResult(CURLcode code, long status, long osError) const {
  if (code == CURLE_OK && status >= 200 && status < 300) {
    // A check that never ran (no exact "200 OK" status line) fails like a failed check.
    if (verify_ && !checkRan_) return MakeHttpResult(kCurlWriteError);
    return kHttpOk;
  }
  if (code != CURLE_OK) {
    uint16_t low = static_cast<uint16_t>(code);
    if (ownCode_ != 0) {
      low = ownCode_;
    } else if (code == CURLE_OPERATION_TIMEDOUT && !body_.empty()) {
      // Separates a server that stalled midway from one that sent no body.
      low = kHttpTimeoutAfterBody;
    }
    return MakeHttpResult(low, osError != 0 ? static_cast<uint16_t>(osError) : kHttpNoOsError);
  }
  return MakeHttpResult(status != 0 ? static_cast<uint16_t>(status) : static_cast<uint16_t>(kHttpNoStatus));
}

size_t ZHttpClient::OnHeader(const char* data, size_t size) {
  const std::string_view line(data, size);
  if (!statusSeen_) {
    // Lines before the 200 line, such as those of a 100 Continue, are accepted but not collected,
    // so the check starts at the real answer's status line.
    if (!line.starts_with(kStatusOk11) && !line.starts_with(kStatusOk10)) return size;
    statusSeen_ = true;
  }
  headerText_.append(line);
  if (line == "\r\n" && verify_) {
    checkRan_ = true;
    if (!ResponseHeadersPass(headerText_, maxResponseSize_)) {
      LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::HeaderCallback] the answer's header failed the check");
      // A count other than size ends the transfer, here before the body is taken in.
      return 0;
    }
  }
  return size;
}

size_t ZHttpClient::OnWrite(const char* data, size_t size) {
  if (sink_ && !sink_->OnRecvData(static_cast<int>(std::min<size_t>(size, INT32_MAX)), sinkUserData_)) return 0;
  if (size == 0) return 0;
  if (receivedSize_ >= maxResponseSize_) return RefuseOverCap();
  // With a cap of 100 and 90 bytes held, a chunk of 20 stores 10 and is then refused.
  const size_t store = std::min<size_t>(size, maxResponseSize_ - receivedSize_);
  if (downloadFile_.valid()) {
    // receivedSize_ doubles as the file offset, so it is raised only after the write.
    if (!WriteFullyAt(downloadFile_.get(), data, store, receivedSize_)) return 0;
  } else {
    body_.insert(body_.end(), data, data + store);
  }
  receivedSize_ += static_cast<uint32_t>(store);
  // Bytes past the cap would be lost silently: the answer is refused instead.
  if (store < size) return RefuseOverCap();
  return size;
}

// Taking no bytes ends the transfer as libcurl's write error.
size_t ZHttpClient::RefuseOverCap() {
  LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::WriteCallback] the answer runs past the cap of %u bytes",
           maxResponseSize_);
  return 0;
}

size_t ZHttpClient::OnRead(char* buffer, size_t room) {
  if (sink_ && totalSize_ != 0) {
    // Widened to 64 bits first: 50000000 bytes sent times 100 no longer fits in 32.
    const int percent = static_cast<int>(static_cast<uint64_t>(sentSize_) * 100 / totalSize_);
    curl_off_t speed = 0;
    if (easy_) curl_easy_getinfo(easy_, CURLINFO_SPEED_UPLOAD_T, &speed);
    const double remaining =
        speed ? static_cast<double>(totalSize_ - sentSize_) / static_cast<double>(speed) : kUnknownRemainingSeconds;
    if (!sink_->OnSendData(percent, static_cast<double>(speed), remaining, sinkUserData_)) return CURL_READFUNC_ABORT;
  }
  const uint32_t capacity = static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX));
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  for (const auto& part : parts_) {
    // A full buffer stops here; the parts remember their position and the next call goes on from
    // there.
    if (copied == capacity) break;
    if (!part->IsFinished()) copied += part->Read(out + copied, capacity - copied);
  }
  sentSize_ += copied;
  if (copied == capacity) return copied;

  // Every part has ended: a part that delivered less than it announced would leave libcurl short
  // of the announced size, which it would send as a short body and report as success.
  const uint32_t closing = rawBody_ ? 0 : static_cast<uint32_t>(kMultipartClosingLine.size());
  // Say the closing line has 40 bytes and the total is 1000: once the parts end, 960 to 1000 bytes
  // must have been sent. At 950, 50 are owed, more than the closing line can supply, so the
  // transfer is aborted.
  if (sentSize_ > totalSize_ || totalSize_ - sentSize_ > closing) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZHttpClient::ReadCallback] body short: sent %u of %u", sentSize_,
             totalSize_);
    return CURL_READFUNC_ABORT;
  }
  const uint32_t owed = totalSize_ - sentSize_;
  const uint32_t n = std::min(capacity - copied, owed);
  // The closing line may be split over calls: with 40 owed and room for 15, bytes 0 to 14 go now;
  // next time 25 are owed and copying starts at 15. Once nothing is owed, the 0 returned tells
  // libcurl the body is complete.
  std::memcpy(out + copied, kMultipartClosingLine.data() + (closing - owed), n);
  sentSize_ += n;
  return copied + n;
}

// A nonzero answer makes libcurl abort, so a cancel is noticed even while no data moves.
int ZHttpClient::OnProgress() { return sink_ && sink_->IsCancelled(sinkUserData_) ? 1 : 0; }

curl_socket_t ZHttpClient::OnOpenSocket(const curl_sockaddr* address) {
  if (!IsLoopbackAddress(address)) {
    // Without this code ComposeResult would report a plain connect failure, and DoRequestUtf8
    // would count it against the host.
    ownCode_ = kHttpOutsideLoopback;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t ZHttpClient::HeaderThunk(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<ZHttpClient*>(self);
  return GuardCallback(client->ownCode_, size_t{0}, [&] { return client->OnHeader(data, size * count); });
}

size_t ZHttpClient::WriteThunk(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<ZHttpClient*>(self);
  return GuardCallback(client->ownCode_, size_t{0}, [&] { return client->OnWrite(data, size * count); });
}

size_t ZHttpClient::ReadThunk(char* buffer, size_t size, size_t count, void* self) {
  auto* client = static_cast<ZHttpClient*>(self);
  // Zero bytes would read as the end of the body, so the read callback needs libcurl's own abort
  // value.
  return GuardCallback(client->ownCode_, static_cast<size_t>(CURL_READFUNC_ABORT),
                       [&] { return client->OnRead(buffer, size * count); });
}

int ZHttpClient::ProgressThunk(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* client = static_cast<ZHttpClient*>(self);
  return GuardCallback(client->ownCode_, 1, [&] { return client->OnProgress(); });
}

curl_socket_t ZHttpClient::OpenSocketThunk(void* self, curlsocktype, curl_sockaddr* address) {
  auto* client = static_cast<ZHttpClient*>(self);
  return GuardCallback(client->ownCode_, CURL_SOCKET_BAD, [&] { return client->OnOpenSocket(address); });
}
