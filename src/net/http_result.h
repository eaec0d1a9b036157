// Result codes of one HTTP request. 0 means the transfer completed with a 2xx answer; any other
// value holds a low word (an HTTP status, a libcurl error or one of the own codes below) and a high
// word (the operating-system error that came with a libcurl error, else 0xFFFF).
#pragma once

#include <cstdint>
#include <string>

using HttpResult = uint32_t;

constexpr HttpResult kHttpOk = 0;
constexpr uint32_t kHttpNoOsError = 0xFFFF;
// The UTF-8 request form answers this whole value for a NULL URL.
constexpr HttpResult kHttpNullUtf8Url = 0xFFFFFFFF;

// Own low-word codes. Their texts are in the table of http_result.cpp.
enum HttpOwnCode : uint16_t {
  kHttpNoStart = 2,                // no URL, a body part that cannot rewind, or libcurl could not start
  kHttpTimeoutAfterBody = 1001,    // timed out after body bytes had arrived in memory
  kHttpNoStatus = 1002,            // completed without a status code
  kHttpTransferException = 1003,   // an exception inside the transfer
  kHttpReleaseException = 1004,    // an exception while releasing a failed transfer
  kHttpNoNetwork = 1006,           // the machine has no usable route
  kHttpDownloadFileFailed = 1013,  // the download file could not be created
  kHttpHostBackedOff = 1014,       // the host is in back-off; nothing was sent
  kHttpOutsideLoopback = 1017,     // refused: loopback-only mode and the peer is not on 127.0.0.0/8
};

// libcurl codes the client itself interprets or causes. An answer that runs past the response cap
// ends as a write error and a body part that runs short as an abort by callback: hosts know these
// codes, where own codes would be new to them.
constexpr uint16_t kCurlCouldNotConnect = 7;
constexpr uint16_t kCurlWriteError = 23;
constexpr uint16_t kCurlTimeout = 28;
constexpr uint16_t kCurlAbortedByCallback = 42;

constexpr HttpResult MakeHttpResult(uint16_t low, uint32_t high = kHttpNoOsError) { return (high << 16) | low; }
constexpr uint16_t HttpResultLow(HttpResult result) { return static_cast<uint16_t>(result & 0xFFFF); }
constexpr uint16_t HttpResultHigh(HttpResult result) { return static_cast<uint16_t>(result >> 16); }
// True when the low word is an HTTP status other than 2xx (the server answered, with an error).
constexpr bool HttpResultHasStatus(HttpResult result) {
  return HttpResultLow(result) >= 100 && HttpResultLow(result) < 600;
}

// The text of an own code; NULL when code is no own code.
const char* HttpOwnCodeText(uint16_t code);
// A line for people: "ok", an own code's text, "HTTP status N" or the libcurl error with the
// system error when there is one.
std::string DescribeHttpResult(HttpResult result);
