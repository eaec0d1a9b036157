/*
 * Validates a response by pulling two values out of its raw header text, turning them into numbers
 * and comparing them. ResponseHeadersPass calls FindHeaderValue for both headers and hands each
 * result to HeaderNumber. Header text is not copied: the views returned point into the caller's
 * buffer and are valid only as long as it is.
 */
#include "net/response_check.h"

#include "common/fixed_values.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> FindHeaderValue(std::string_view headerText, std::string_view name) {
  // Each pass cuts one line off headerText before testing it, so the continue statements below
  // cannot meet the same line twice. A last line without CRLF is taken whole.
  while (!headerText.empty()) {
    const size_t end = headerText.find("\r\n");
    std::string_view line = headerText.substr(0, end);
    headerText = end == std::string_view::npos ? std::string_view() : headerText.substr(end + 2);
    if (!StartsWithNoCase(line, name)) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // Rejects longer names that share the prefix: with name "content", the line "content-length:
    // 5" leaves "-length: 5", which does not start with a colon.
    if (line.empty() || line.front() != ':') continue;
    return Trim(line.substr(1));
  }
  return std::nullopt;
}

uint32_t HeaderNumber(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

bool ResponseHeadersPass(std::string_view headerText, uint32_t maxResponseSize) {
  const auto tag = FindHeaderValue(headerText, "content-tag");
  const auto length = FindHeaderValue(headerText, "content-length");
  if (!tag || !length) return false;
  const uint32_t tagValue = HeaderNumber(*tag);
  const uint32_t lengthValue = HeaderNumber(*length);
  // Text without leading digits reads as 0, so the zero tests also turn away headers that are
  // present but not numeric.
  return tagValue != 0 && lengthValue != 0 && tagValue == (lengthValue ^ kResponseContentTag) &&
         lengthValue <= maxResponseSize;
}
