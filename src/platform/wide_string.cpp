/*
 * Converts between UTF-16 and UTF-8 one code point at a time; the conversions replace malformed
 * input instead of failing. Bytes become wide text through DecodeUtf8 and AppendUtf16. In the
 * other direction WideToUtf8With joins surrogate pairs and hands each unpaired unit to a callback,
 * the one point where the wide-to-byte conversions differ. No state is kept between calls.
 */
#include "platform/wide_string.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;  // no character: the lead byte starts no valid sequence
constexpr char16_t kEscapeBase = 0xDC00;   // an undecodable byte b travels as U+DC00 + b

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(WString& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600 here: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i past it. kInvalid when it is malformed.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  // The caller must ensure i < text.size(). The index moves past the lead byte before any check,
  // so loops that call this advance even when the result is kInvalid.
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return kInvalid;
    const auto next = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, so it is decoded next as a lead: E2 41 gives one
    // kInvalid and then 'A'.
    if ((next & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  return cp;
}

template <typename OnUnpaired>
std::string WideToUtf8With(WStringView text, OnUnpaired unpaired) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate at the end counts as
    // unpaired. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      unpaired(out, text[i]);
      continue;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

size_t WideLength(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

std::string WideToUtf8(WStringView text) {
  return WideToUtf8With(text, [](std::string& out, char16_t) { AppendUtf8(out, kReplacement); });
}

std::string WideToAnsi(WStringView text) {
  return WideToUtf8With(text, [](std::string& out, char16_t) { out.push_back('?'); });
}

WString Utf8ToWide(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // One replacement is written per failed decode, not per byte: a text ending in E2 82 yields a
    // single U+FFFD for both.
    const char32_t cp = DecodeUtf8(text, i);
    AppendUtf16(out, cp == kInvalid ? kReplacement : cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (DecodeUtf8(text, i) == kInvalid) return false;
  }
  return true;
}

WString BytesToWideEscaped(std::string_view bytes) {
  WString out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    const char32_t cp = DecodeUtf8(bytes, i);
    if (cp != kInvalid) {
      AppendUtf16(out, cp);
      continue;
    }
    out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[start])));
    // DecodeUtf8 may have consumed continuation bytes before failing, so decoding resumes right
    // after the first byte. A trailing E2 82 thus becomes DCE2 DC82 and no byte is lost.
    i = start + 1;
  }
  return out;
}

std::string WideToBytesEscaped(WStringView text) {
  return WideToUtf8With(text, [](std::string& out, char16_t unit) {
    if (IsEscapedByte(unit)) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else {
      AppendUtf8(out, kReplacement);
    }
  });
}

// The range starts at 0x80 because ASCII bytes always decode and are never escaped; a lone U+DC41
// is therefore no escape.
bool IsEscapedByte(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }

bool WideEqualsNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsWellFormedUtf16(WStringView text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A low surrogate seen here has no partner, since the second half of a valid pair is skipped
    // below.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}
