#include "net/url_host.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/crc32.h"

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A URL without a scheme is taken as http.
UrlHandle ParseUrl(const char* url) {
  if (!url) return nullptr;
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const std::string text = std::strstr(url, "://") ? std::string(url) : "http://" + std::string(url);
  // The flag accepts schemes that libcurl itself cannot transfer, so a URL is not refused here
  // merely for its scheme.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

std::optional<std::string> GetPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  // libcurl reports an absent part as an error, so a URL without the requested part ends here too.
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  CurlString text(raw);
  return std::string(text.get());
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view HostTextOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  size_t end = rest.find(':');
  if (end == std::string_view::npos) end = rest.find('/');
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

uint32_t HostKeyOfUrl(std::string_view url) {
  const std::string_view host = HostTextOfUrl(url);
  return Crc32(host.data(), host.size());
}

std::optional<uint32_t> ParseDottedIPv4(std::string_view text) {
  uint32_t address = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    uint32_t value = 0;
    size_t digits = 0;
    // Reading at most four digits keeps value at 9999 or less, so it cannot overflow. The fourth
    // digit is read only so that the length test below can refuse the part.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address |= value << (8 * parts);
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  // All of the text must be used up: "1.2.3.4.5" leaves ".5" unread after the fourth part and is
  // refused.
  if (i != text.size()) return std::nullopt;
  return address;
}

bool IsDottedIPv4(std::string_view text) { return ParseDottedIPv4(text).has_value(); }

std::optional<std::string> ParseUrlHost(const char* url) {
  UrlHandle handle = ParseUrl(url);
  if (!handle) return std::nullopt;
  return GetPart(handle.get(), CURLUPART_HOST);
}

int IsHostName(const char* url) {
  const std::optional<std::string> host = ParseUrlHost(url);
  return host && !IsDottedIPv4(*host) ? 1 : 0;
}

int ReplaceHostWithIP(const char* url, const char* ip, std::string& out) {
  if (!ip) return 0;
  UrlHandle handle = ParseUrl(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_HOST, ip, 0) != CURLUE_OK) return 0;
  std::optional<std::string> rebuilt = GetPart(handle.get(), CURLUPART_URL);
  if (!rebuilt) return 0;
  // out is assigned only here, so on a 0 result the caller's string keeps its old contents.
  out = std::move(*rebuilt);
  return 1;
}

bool IsLoopbackOnlyMode() {
  const char* value = std::getenv("ZQBW_LOOPBACK_ONLY");
  return value && std::strcmp(value, "1") == 0;
}

bool IsLoopbackHost(std::string_view host) {
  // libcurl returns an IPv6 host with its brackets, so they must come off before the comparison
  // with "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (EqualsNoCase(host, "localhost") || host == "::1") return true;
  const std::optional<uint32_t> address = ParseDottedIPv4(host);
  return address && (*address & 0xFF) == 127;
}

bool LoopbackGuardAllowsUrl(const char* url) {
  if (!IsLoopbackOnlyMode()) return true;
  const std::optional<std::string> host = ParseUrlHost(url);
  // In loopback-only mode a URL whose host cannot be parsed is refused, as is a null URL.
  return host && IsLoopbackHost(*host);
}
