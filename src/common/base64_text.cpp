/*
 * Converts between bytes and Base64 text by packing four 6-bit values into a 24-bit group of three
 * bytes. The strict decoder refuses bad input and empties its output, the lenient one skips
 * foreign characters, and both deal with an unfinished group after their loop. The holder measures
 * its text, picks a buffer and runs the encoder into it.
 */
#include "common/base64_text.h"

#include <cstring>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for any other byte.
int AlphabetValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsLineBreak(uint8_t c) { return c == '\r' || c == '\n'; }
}  // namespace

bool Base64DecodeStrict(ByteView text, std::string& out) {
  out.clear();
  uint32_t group = 0;
  unsigned digits = 0;   // alphabet characters of the current group
  unsigned padding = 0;  // "=" seen; only line breaks may follow the group they complete
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = 0;
    text.ReadU8(i, c);
    if (IsLineBreak(c)) continue;
    // A full group resets digits to 0, so "=" right after one is refused, as is a third "=" after
    // two digits.
    if (c == '=') {
      // "=" stands only for the third or fourth character of the last group.
      if (digits + padding < 2 || digits + padding >= 4) return out.clear(), false;
      ++padding;
      continue;
    }
    const int value = AlphabetValue(c);
    if (value < 0 || padding != 0) return out.clear(), false;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++digits == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      digits = 0;
    }
  }
  if (digits == 0 && padding == 0) return true;
  if (digits + padding != 4) return out.clear(), false;
  // A padded group: 2 digits give one byte, 3 give two.
  group <<= 6 * padding;
  // "QQ==" gives 16 << 6 | 16 = 1040, shifted by 12 to 4259840, whose top byte is 65, "A".
  out.push_back(static_cast<char>(group >> 16));
  if (digits == 3) out.push_back(static_cast<char>(group >> 8 & 0xFF));
  return true;
}

void Base64EncodeTo(const uint8_t* data, size_t len, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    const size_t n = len - i < 3 ? len - i : 3;
    const uint32_t group = static_cast<uint32_t>(data[i]) << 16 |
                           (n > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) | (n > 2 ? data[i + 2] : 0);
    out[o++] = kAlphabet[group >> 18 & 0x3F];
    out[o++] = kAlphabet[group >> 12 & 0x3F];
    out[o++] = n > 1 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out[o++] = n > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  out[o] = '\0';
}

bool Base64DecodeLenient(ByteView text, std::vector<uint8_t>& out) {
  out.clear();
  uint32_t group = 0;
  size_t inGroup = 0;
  uint8_t c = 0;
  for (size_t i = 0; text.ReadU8(i, c) && c != 0; ++i) {
    // strchr would also find the alphabet's closing NUL, as value 64, had the loop not stopped at
    // a zero byte.
    const char* at = std::strchr(kAlphabet, static_cast<char>(c));
    if (!at) continue;
    group = group << 6 | static_cast<uint32_t>(at - kAlphabet);
    if (++inGroup == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      inGroup = 0;
    }
  }
  // A lone character carries 6 bits, too few for a byte, so the whole result is dropped.
  if (inGroup == 1) {
    out.clear();
    return false;
  }
  if (inGroup == 2) out.push_back(static_cast<uint8_t>(group >> 4));
  if (inGroup == 3) {
    // Three characters hold 18 bits: "QUI" makes 66824, giving 65 and 66, and the last 2 bits are
    // dropped.
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  return true;
}

template <size_t InlineSize>
ZBase64Holder<InlineSize>::ZBase64Holder(const char* text) {
  const size_t len = text ? std::strlen(text) : 0;
  size_ = Base64EncodedLength(len);
  char* out = inline_;
  // The extra one is the NUL: with 256 inline, 189 bytes make 252 characters and fit, while 190
  // make 256 and go to the heap.
  if (size_ + 1 > InlineSize) {
    heap_ = std::make_unique<char[]>(size_ + 1);
    out = heap_.get();
  }
  Base64EncodeTo(reinterpret_cast<const uint8_t*>(text ? text : ""), len, out);
}

template class ZBase64Holder<256>;
template class ZBase64Holder<1024>;
