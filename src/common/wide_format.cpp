// printf-style formatting of a wide format text, the way a wide printf reads its arguments: %s
// and %ls take UTF-16 strings, %S and %hs narrow ones; numbers go through the narrow printf.
#include <cstdio>
#include <string>

#include "common/logger.h"

namespace {

// Accepts flags, width digits and the precision dot in any order; printf interprets them later.
bool IsFlagOrWidth(char16_t c) {
  return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0' || (c >= u'1' && c <= u'9') || c == u'.';
}

template <typename T>
void AppendNumber(std::string& out, const std::string& spec, T value) {
  // A formatted number is cut at 127 characters, whatever width the format asks for.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  out.append(buffer);
}

void AppendPadded(std::string& out, const std::string& flags, const std::string& text) {
  // Width and precision of %s are counted in bytes of the UTF-8 form, which is what a log needs.
  std::string spec = "%" + flags + "s";
  // The first call only measures. For flags "5" and text "ab" n is 5; the second call needs one
  // more byte for the NUL, which the resize then drops.
  const int n = std::snprintf(nullptr, 0, spec.c_str(), text.c_str());
  if (n < 0) return;
  std::string buffer(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(buffer.data(), buffer.size(), spec.c_str(), text.c_str());
  buffer.resize(static_cast<size_t>(n));
  out.append(buffer);
}

}  // namespace

std::string FormatWideV(const WCHAR* fmt, va_list args, size_t maxChars) {
  std::string out;
  va_list ap;
  // Works on a copy, so the caller's argument list is not advanced.
  va_copy(ap, args);
  const WString format(fmt);
  // The limit is compared with the bytes produced so far, not with UTF-16 units of the format.
  for (size_t i = 0; i < format.size() && out.size() < maxChars; ++i) {
    if (format[i] != u'%') {
      const size_t next = format.find(u'%', i);
      const size_t end = next == WString::npos ? format.size() : next;
      out.append(WideToAnsi(WStringView(format).substr(i, end - i)));
      // The loop's ++i then lands on the next '%': for "ab%d" end is 2, i becomes 1 and the next
      // round starts at 2.
      i = end - 1;
      continue;
    }
    std::string flags;
    size_t j = i + 1;
    while (j < format.size() && IsFlagOrWidth(format[j])) flags.push_back(static_cast<char>(format[j++]));
    std::string length;
    while (j < format.size() && (format[j] == u'l' || format[j] == u'h' || format[j] == u'z' || format[j] == u'j'))
      length.push_back(static_cast<char>(format[j++]));
    // A format that ends inside a specifier loses that part: "abc%" gives "abc".
    if (j >= format.size()) break;
    const char16_t conv = format[j];
    i = j;
    // Rebuilds the specifier for the narrow printf: "%08lx" yields flags "08", length "l" and
    // conversion 'x'.
    const std::string spec = "%" + flags + length + static_cast<char>(conv);
    switch (conv) {
      case u'%':
        out.push_back('%');
        break;
      case u's':
        // Only a plain "h" selects a narrow string; with no length or with "l" the argument is
        // read as UTF-16.
        if (length == "h") {
          const char* s = va_arg(ap, const char*);
          AppendPadded(out, flags, s ? s : "(null)");
        } else {
          const WCHAR* s = va_arg(ap, const WCHAR*);
          AppendPadded(out, flags, s ? WideToAnsi(s) : "(null)");
        }
        break;
      case u'S': {
        const char* s = va_arg(ap, const char*);
        AppendPadded(out, flags, s ? s : "(null)");
        break;
      }
      case u'c':
        // A character argument arrives promoted to int and must be read as one. Flags and width
        // are not applied here.
        out.append(WideToAnsi(WString(1, static_cast<char16_t>(va_arg(ap, int)))));
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        // The type read must match the size passed, or every later argument would be misread.
        // Short types arrive as int, so "h" takes the last branch. Unsigned values are read
        // through the signed type of equal size and the specifier prints them correctly.
        if (length == "ll" || length == "j") {
          AppendNumber(out, spec, va_arg(ap, long long));
        } else if (length == "l" || length == "z") {
          AppendNumber(out, spec, va_arg(ap, long));
        } else {
          AppendNumber(out, spec, va_arg(ap, int));
        }
        break;
      case u'p':
        AppendNumber(out, "%p", va_arg(ap, void*));
        break;
      case u'f':
      case u'e':
      case u'g':
      case u'F':
      case u'E':
      case u'G':
        // The length is dropped because float and double both arrive as double.
        AppendNumber(out, "%" + flags + static_cast<char>(conv), va_arg(ap, double));
        break;
      // An unknown conversion is copied as text and takes no argument, so "%n" prints as "%n" and
      // writes nothing through a pointer.
      default:
        out.append(spec);
        break;
    }
  }
  va_end(ap);
  // The last piece appended may overshoot the limit, since the loop tests it only between pieces.
  if (out.size() > maxChars) out.resize(maxChars);
  return out;
}
