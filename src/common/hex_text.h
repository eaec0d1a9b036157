// Hex text of byte strings: the shared encoders write upper case; the decoder reads either case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"

// Upper-case hex of len bytes and a NUL into out: 0, or -1 when data or out is NULL or outLen is
// not larger than 2 x len.
int BytesToHexBounded(const void* data, size_t len, char* out, size_t outLen);
// The same without a bound: out must hold 2 x len + 1 characters. 1, or 0 for a NULL argument.
int BytesToHexUpper(const void* data, size_t len, char* out);
int BytesToHexUpperW(const void* data, size_t len, WCHAR* out);

class ZHexDecoder {
 public:
  // Decodes text into exactly outLen bytes: each pair of digits gives one byte, and an odd final
  // digit is the high half of the last byte (its low half 0). The text must therefore have
  // 2 x outLen or 2 x outLen - 1 digits; an empty text fits only outLen 0. Anything else, a
  // character that is not a hex digit, or a NULL argument gives false, so a short or damaged text
  // is never taken for a complete value. out is written only on success.
  static bool Decode(const char* text, uint8_t* out, uint32_t outLen);
};
