/*
 * Turns a packed result into one line of text: the own-code table is searched first, then the low
 * word is tested for an HTTP status, and what is left is worded by libcurl.
 */
#include "net/http_result.h"

#include <curl/curl.h>

#include <iterator>

namespace {

struct OwnCodeRow {
  uint16_t code;
  const char* text;
};

constexpr OwnCodeRow kOwnCodes[] = {
    {kHttpNoStart, "no URL, body not rewindable or transfer not started"},
    {kHttpTimeoutAfterBody, "timed out after body bytes arrived"},
    {kHttpNoStatus, "completed without a status code"},
    {kHttpTransferException, "exception during the transfer"},
    {kHttpReleaseException, "exception while releasing the transfer"},
    {kHttpNoNetwork, "no network"},
    {kHttpDownloadFileFailed, "download file not creatable"},
    {kHttpHostBackedOff, "host in back-off"},
    {kHttpOutsideLoopback, "peer outside loopback in loopback-only mode"},
};

}  // namespace

const char* HttpOwnCodeText(uint16_t code) {
  for (const auto& row : kOwnCodes) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

std::string DescribeHttpResult(HttpResult result) {
  if (result == kHttpOk) return "ok";
  const uint16_t low = HttpResultLow(result);
  // Must come before the other tests: 2 is also a libcurl error number, and here it has to read as
  // the table's text.
  if (const char* own = HttpOwnCodeText(low)) return own;
  if (HttpResultHasStatus(result)) return "HTTP status " + std::to_string(low);
  std::string text = "libcurl error " + std::to_string(low) + ": " + curl_easy_strerror(static_cast<CURLcode>(low));
  // Low 7 with high 111 gives libcurl error 7 followed by system error 111; a high word of 0xFFFF
  // adds nothing.
  if (HttpResultHigh(result) != kHttpNoOsError) text += ", system error " + std::to_string(HttpResultHigh(result));
  return text;
}
