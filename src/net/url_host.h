// Taking a request URL apart: the host key of the back-off and address caches, IP-or-name tests,
// the host rewrite of the IP fallback, and the loopback-only guard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// CRC-32 of the URL's host text: after "://" (or from the start) up to the first ':' that follows,
// else the first '/', else the end. The ".che" address file is keyed on it, so the rule (including
// a ':' later in a path) is kept as stored files expect. 0 means no key.
uint32_t HostKeyOfUrl(std::string_view url);
// The host text HostKeyOfUrl hashes.
std::string_view HostTextOfUrl(std::string_view url);

// True for exactly four dot-separated decimal parts of 0..255.
bool IsDottedIPv4(std::string_view text);
// The IPv4 address in the inet_addr form (the four bytes of the text in order); nothing when the
// text is no dotted address.
std::optional<uint32_t> ParseDottedIPv4(std::string_view text);

// The URL's host as a URL parser sees it (http as the default scheme); nothing when unparsable.
std::optional<std::string> ParseUrlHost(const char* url);

// 1 when the URL's host is a name; 0 for a dotted IPv4 host, a NULL URL or an unparsable URL.
int IsHostName(const char* url);
// 1 and out = the URL with its host replaced by ip (scheme, port, path and query kept); else 0.
int ReplaceHostWithIP(const char* url, const char* ip, std::string& out);

// ZQBW_LOOPBACK_ONLY=1: no request may leave 127.0.0.0/8.
bool IsLoopbackOnlyMode();
// True for "localhost" and for dotted addresses in 127.0.0.0/8 (brackets and case ignored, "::1").
bool IsLoopbackHost(std::string_view host);
// True unless loopback-only mode is on and the URL's host is not a loopback host.
bool LoopbackGuardAllowsUrl(const char* url);
