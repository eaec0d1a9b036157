/*
 * Converts between bytes and hex text. The encoders check their arguments and share one writer for
 * narrow and wide characters; the decoder looks digits up in a table built at compile time and
 * checks the whole text before it writes.
 */
#include "common/hex_text.h"

#include <array>
#include <cstring>

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
// Cannot clash with a digit's value, which is at most 15.
constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 128> MakeDigitTable() {
  std::array<uint8_t, 128> table{};
  for (auto& v : table) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}
constexpr std::array<uint8_t, 128> kDigitValue = MakeDigitTable();

uint8_t DigitValue(char c) {
  // char may be signed; without the cast a byte such as 0xE9 could become a negative index.
  const auto u = static_cast<unsigned char>(c);
  return u < kDigitValue.size() ? kDigitValue[u] : kNotHex;
}

template <typename Char>
void WriteHex(const uint8_t* bytes, size_t len, Char* out) {
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = static_cast<Char>(kUpperDigits[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<Char>(kUpperDigits[bytes[i] & 0x0F]);
  }
  out[2 * len] = 0;
}

}  // namespace

int BytesToHexBounded(const void* data, size_t len, char* out, size_t outLen) {
  // outLen 7 allows (7 - 1) / 2 = 3 bytes: six digits and the NUL. Dividing avoids an overflow of
  // 2 x len, and the zero test comes first because outLen - 1 would wrap.
  if (!data || !out || outLen == 0 || len > (outLen - 1) / 2) return -1;
  WriteHex(static_cast<const uint8_t*>(data), len, out);
  return 0;
}

int BytesToHexUpper(const void* data, size_t len, char* out) {
  if (!data || !out) return 0;
  WriteHex(static_cast<const uint8_t*>(data), len, out);
  return 1;
}

int BytesToHexUpperW(const void* data, size_t len, WCHAR* out) {
  if (!data || !out) return 0;
  WriteHex(static_cast<const uint8_t*>(data), len, out);
  return 1;
}

bool ZHexDecoder::Decode(const char* text, uint8_t* out, uint32_t outLen) {
  if (!text || !out) return false;
  const size_t digits = std::strlen(text);
  if ((digits + 1) / 2 != outLen) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (DigitValue(text[i]) == kNotHex) return false;
  }
  for (size_t i = 0; i < outLen; ++i) {
    // "ABC" has 3 digits, fits outLen 2 and gives 0xAB, 0xC0.
    const uint8_t low = 2 * i + 1 < digits ? DigitValue(text[2 * i + 1]) : 0;
    out[i] = static_cast<uint8_t>(DigitValue(text[2 * i]) << 4 | low);
  }
  return true;
}
