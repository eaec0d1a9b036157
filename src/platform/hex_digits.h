// Hex digits of byte strings, two per byte with the high half first, in either letter case: the
// one writer behind every hex text of the tree (digests in file names and ids, record dumps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class HexCase { kUpper, kLower };

// Writes 2 x length digits to out; no terminator.
template <typename Char>
void WriteHexDigits(const void* data, size_t length, HexCase letterCase, Char* out) {
  const char* digits = letterCase == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = static_cast<Char>(digits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<Char>(digits[bytes[i] & 0x0F]);
  }
}

template <typename Char>
void AppendHex(std::basic_string<Char>& out, const void* data, size_t length, HexCase letterCase) {
  const size_t start = out.size();
  out.resize(start + 2 * length);
  WriteHexDigits(data, length, letterCase, out.data() + start);
}

inline std::string HexText(const void* data, size_t length, HexCase letterCase) {
  std::string out;
  AppendHex(out, data, length, letterCase);
  return out;
}
