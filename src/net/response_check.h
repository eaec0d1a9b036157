// The check of a cloud answer's header: a genuine answer carries a content tag that matches its
// content length, so a captive portal or a stray server cannot pass as the cloud.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The value of the header whose line starts with name (ASCII case ignored) followed by ':', white
// space trimmed on both sides; the first such line wins. A name that only appears inside another
// line's value is not found.
std::optional<std::string_view> FindHeaderValue(std::string_view headerText, std::string_view name);
// The leading decimal digits of text as a 32-bit number (higher digits wrap); 0 without digits.
uint32_t HeaderNumber(std::string_view text);
// True when content-tag and content-length are both nonzero, the tag equals the length XOR the
// shared constant, and the length is within the response cap.
bool ResponseHeadersPass(std::string_view headerText, uint32_t maxResponseSize);
