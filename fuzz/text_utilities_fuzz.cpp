// Texts from files under analysis and from servers: hex digests, version texts, line ends, and the
// Base64 holders over whatever bytes arrive.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base64_text.h"
#include "common/hex_text.h"
#include "common/line_ends.h"
#include "common/time_version.h"
#include "platform/wide_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  uint8_t digest[16];
  ZHexDecoder::Decode(text.c_str(), digest, sizeof digest);
  std::vector<uint8_t> exact((text.size() + 1) / 2 + 1);
  ZHexDecoder::Decode(text.c_str(), exact.data(), static_cast<uint32_t>(exact.size()));

  int version = 0;
  ParseVersionNumber(Utf8ToWide(text).c_str(), &version);

  const std::vector<char> normalized = NormalizeLineEnds(text.data(), static_cast<uint32_t>(text.size()));
  if (normalized.size() != text.size() + 2 || normalized.back() != '\0') __builtin_trap();

  const ZBase64Text base64(text.c_str());
  if (base64.c_str()[base64.size()] != '\0') __builtin_trap();
  return 0;
}
