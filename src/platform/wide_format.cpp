// printf-style formatting of a wide format text, reading its arguments the way a Windows wide
// printf does: %s, %ls and %ws take UTF-16 strings, %S and %hs narrow ones, %c a UTF-16 unit and
// %hc or %C a narrow character; I64 and I32 are length prefixes. The text is built in UTF-16, so
// widths, precisions and the cut count UTF-16 units, and is converted to the ANSI code page last.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/logger.h"

namespace {

// The message is cut at 2047 units anyway; larger widths would only cost memory.
constexpr int kMaxWidth = 4096;

struct ConversionSpec {
  std::string flags;
  bool leftAlign = false;
  int width = -1;
  int precision = -1;
  std::string length;
  char16_t conversion = 0;
};

bool IsFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int ReadCount(WStringView format, size_t& j, va_list& ap) {
  if (j < format.size() && format[j] == u'*') {
    ++j;
    return va_arg(ap, int);
  }
  int value = 0;
  for (; j < format.size() && IsDigit(format[j]); ++j) {
    if (value < kMaxWidth) value = value * 10 + (format[j] - u'0');
  }
  return value;
}

std::string ReadLength(WStringView format, size_t& j) {
  for (const char* prefix : {"I64", "I32", "hh", "ll", "h", "l", "L", "z", "j", "t", "w"}) {
    const size_t n = std::strlen(prefix);
    if (format.size() - j < n) continue;
    bool match = true;
    for (size_t k = 0; k < n; ++k) match = match && format[j + k] == static_cast<char16_t>(prefix[k]);
    if (match) {
      j += n;
      return prefix;
    }
  }
  return {};
}

// Parses the text after a '%'; j ends after the conversion character (or at the end when the
// conversion is incomplete, which leaves conversion 0).
ConversionSpec ParseSpec(WStringView format, size_t& j, va_list& ap) {
  ConversionSpec spec;
  for (; j < format.size() && IsFlag(format[j]); ++j) {
    spec.flags.push_back(static_cast<char>(format[j]));
    if (format[j] == u'-') spec.leftAlign = true;
  }
  if (j < format.size() && (format[j] == u'*' || IsDigit(format[j]))) {
    spec.width = ReadCount(format, j, ap);
    if (spec.width < 0) {
      spec.leftAlign = true;
      spec.width = spec.width == INT32_MIN ? kMaxWidth : -spec.width;
    }
  }
  if (j < format.size() && format[j] == u'.') {
    ++j;
    spec.precision = ReadCount(format, j, ap);  // a negative '*' precision means none, as in printf
  }
  if (spec.width > kMaxWidth) spec.width = kMaxWidth;
  if (spec.precision > kMaxWidth) spec.precision = kMaxWidth;
  spec.length = ReadLength(format, j);
  if (j < format.size()) spec.conversion = format[j++];
  return spec;
}

void AppendPadded(WString& out, WStringView text, const ConversionSpec& spec) {
  const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > text.size() ? spec.width - text.size() : 0;
  if (!spec.leftAlign) out.append(pad, u' ');
  out.append(text);
  if (spec.leftAlign) out.append(pad, u' ');
}

void AppendWideString(WString& out, const WCHAR* s, const ConversionSpec& spec) {
  if (!s) s = u"(null)";
  size_t n = 0;  // a precision bounds the read: the string need not be terminated within it
  while ((spec.precision < 0 || n < static_cast<size_t>(spec.precision)) && s[n]) ++n;
  AppendPadded(out, WStringView(s, n), spec);
}

void AppendNarrowString(WString& out, const char* s, const ConversionSpec& spec) {
  if (!s) s = "(null)";
  size_t n = 0;
  while ((spec.precision < 0 || n < static_cast<size_t>(spec.precision)) && s[n]) ++n;
  AppendPadded(out, Utf8ToWide(std::string_view(s, n)), spec);
}

// Numbers go through the narrow printf with the same flags, width and precision.
template <typename T>
void AppendNumber(WString& out, const ConversionSpec& spec, const char* cLength, T value) {
  std::string format(1, '%');
  format += spec.flags;
  if (spec.width >= 0) format += std::to_string(spec.width);
  if (spec.precision >= 0) {
    format += '.';
    format += std::to_string(spec.precision);
  }
  format += cLength;
  format.push_back(static_cast<char>(spec.conversion));
  const int n = std::snprintf(nullptr, 0, format.c_str(), value);
  if (n <= 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), value);
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[k])));
}

void AppendSigned(WString& out, const ConversionSpec& spec, va_list& ap) {
  const std::string& l = spec.length;
  long long v;
  if (l == "ll" || l == "I64" || l == "j") {
    v = va_arg(ap, long long);
  } else if (l == "l" || l == "z" || l == "t") {
    v = va_arg(ap, long);
  } else if (l == "h") {
    v = static_cast<short>(va_arg(ap, int));
  } else if (l == "hh") {
    v = static_cast<signed char>(va_arg(ap, int));
  } else {
    v = va_arg(ap, int);
  }
  AppendNumber(out, spec, "ll", v);
}

void AppendUnsigned(WString& out, const ConversionSpec& spec, va_list& ap) {
  const std::string& l = spec.length;
  unsigned long long v;
  if (l == "ll" || l == "I64" || l == "j") {
    v = va_arg(ap, unsigned long long);
  } else if (l == "l" || l == "z" || l == "t") {
    v = va_arg(ap, unsigned long);
  } else if (l == "h") {
    v = static_cast<unsigned short>(va_arg(ap, unsigned));
  } else if (l == "hh") {
    v = static_cast<unsigned char>(va_arg(ap, unsigned));
  } else {
    v = va_arg(ap, unsigned);
  }
  AppendNumber(out, spec, "ll", v);
}

void AppendConversion(WString& out, const ConversionSpec& spec, va_list& ap) {
  const bool narrow = spec.length == "h";
  const bool wide = spec.length == "l" || spec.length == "w";
  switch (spec.conversion) {
    case u'%':
      out.push_back(u'%');
      break;
    case u's':
      if (narrow) {
        AppendNarrowString(out, va_arg(ap, const char*), spec);
      } else {
        AppendWideString(out, va_arg(ap, const WCHAR*), spec);
      }
      break;
    case u'S':
      if (wide) {
        AppendWideString(out, va_arg(ap, const WCHAR*), spec);
      } else {
        AppendNarrowString(out, va_arg(ap, const char*), spec);
      }
      break;
    case u'c':
    case u'C': {
      const int c = va_arg(ap, int);
      if (narrow || (spec.conversion == u'C' && !wide)) {
        const char byte = static_cast<char>(c);
        AppendPadded(out, Utf8ToWide(std::string_view(&byte, 1)), spec);
      } else {
        const char16_t unit = static_cast<char16_t>(c);
        AppendPadded(out, WStringView(&unit, 1), spec);
      }
      break;
    }
    case u'd':
    case u'i':
      AppendSigned(out, spec, ap);
      break;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
      AppendUnsigned(out, spec, ap);
      break;
    case u'p':
      AppendNumber(out, spec, "", va_arg(ap, void*));
      break;
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
      if (spec.length == "L") {
        AppendNumber(out, spec, "L", va_arg(ap, long double));
      } else {
        AppendNumber(out, spec, "", va_arg(ap, double));
      }
      break;
    case u'n':
      (void)va_arg(ap, void*);  // never written through: a log format must not store into memory
      break;
    default:
      break;  // an unknown conversion consumes no argument and writes nothing
  }
}

}  // namespace

std::string FormatWideV(const WCHAR* fmt, va_list args, size_t maxChars) {
  if (!fmt) return {};
  va_list ap;
  va_copy(ap, args);
  const WStringView format(fmt);
  WString out;
  size_t i = 0;
  while (i < format.size() && out.size() < maxChars) {
    const size_t percent = format.find(u'%', i);
    if (percent != i) {
      const size_t end = percent == WStringView::npos ? format.size() : percent;
      out.append(format.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    const ConversionSpec spec = ParseSpec(format, i, ap);
    AppendConversion(out, spec, ap);
  }
  va_end(ap);
  if (out.size() > maxChars) out.resize(maxChars);
  return WideToAnsi(out);
}
