// The check of an answer's header text, and the header lookups it uses, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/response_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ResponseHeadersPass(text, 0x500000);
  if (const auto value = FindHeaderValue(text, "content-length")) HeaderNumber(*value);
  return 0;
}
