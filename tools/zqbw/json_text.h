// JSON string literals for the tool's one-line outputs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/wide_string.h"

// A quoted JSON string of a file name or other bytes. The line stays valid UTF-8 whatever the
// bytes: a byte that starts no UTF-8 sequence is written as the \uDCxx escape that stands for it
// in the engine's wide paths, so a reader can turn it back into the same name.
inline std::string JsonQuote(std::string_view bytes) {
  std::string out = "\"";
  WString plain;  // units that need no escape, converted a run at a time so surrogate pairs stay whole
  const auto flushPlain = [&] {
    out += WideToUtf8(plain);
    plain.clear();
  };
  for (const char16_t unit : BytesToWideEscaped(bytes)) {
    if (unit == u'"' || unit == u'\\') {
      flushPlain();
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit < 0x20 || IsEscapedByte(unit)) {
      flushPlain();
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    } else {
      plain.push_back(unit);
    }
  }
  flushPlain();
  out += '"';
  return out;
}
