/*
 * Converts between plain and prefixed paths by pure text work, without touching the file system.
 * Both converters check their arguments, classify the path by its prefix and leave the writing to
 * Compose, which reports the needed size before it tests whether the result fits.
 */
#include "common/long_path.h"

#include <algorithm>

#include "platform/hresult.h"
#include "platform/wide_string.h"

namespace {

constexpr WStringView kLongPrefix = u"\\\\?\\";
constexpr WStringView kLongUncPrefix = u"\\\\?\\UNC\\";

// substr stops at the end of a short text, which then simply compares unequal.
bool StartsWith(WStringView text, WStringView prefix) { return text.substr(0, prefix.size()) == prefix; }

// head + tail, NUL-terminated, into out when it fits.
HRESULT Compose(WStringView head, WStringView tail, WCHAR* out, uint32_t outLen, uint32_t* needed) {
  // Counts the NUL: "C:\x" with the long prefix needs 4 + 4 + 1 = 9.
  const size_t total = head.size() + tail.size() + 1;
  *needed = static_cast<uint32_t>(total);
  if (outLen < total) return LONGPATH_E_BUFFER_TOO_SMALL;
  WCHAR* end = std::copy(head.begin(), head.end(), out);
  end = std::copy(tail.begin(), tail.end(), end);
  *end = 0;
  return S_OK;
}

bool BadArguments(const WCHAR* path, const WCHAR* out, uint32_t outLen, const uint32_t* needed) {
  // A NULL out is accepted with length 0, which lets a caller ask for the size first.
  return !path || !*path || !needed || (!out && outLen != 0);
}

}  // namespace

bool HasLongPathPrefix(const WCHAR* path) { return path && StartsWith(path, kLongPrefix); }

bool IsUncPath(const WCHAR* path) {
  if (!path || !*path) return false;
  // Must come before the plain test, since "\\?\C:\x" also starts with two backslashes but is no
  // UNC path.
  if (HasLongPathPrefix(path)) return StartsWith(path, kLongUncPrefix);
  return StartsWith(path, u"\\\\");
}

HRESULT AddLongPathPrefix(const WCHAR* path, WCHAR* out, uint32_t outLen, uint32_t* needed) {
  if (BadArguments(path, out, outLen, needed)) return LONGPATH_E_INVALIDARG;
  const WStringView text(path);
  if (HasLongPathPrefix(path)) return Compose(u"", text, out, outLen, needed);
  // The prefix gives up its last backslash and the path its first, so "\\s\d" becomes "\\?\UNC" +
  // "\s\d".
  if (IsUncPath(path))
    return Compose(kLongUncPrefix.substr(0, kLongUncPrefix.size() - 1), text.substr(1), out, outLen, needed);
  return Compose(kLongPrefix, text, out, outLen, needed);
}

HRESULT RemoveLongPathPrefix(const WCHAR* path, WCHAR* out, uint32_t outLen, uint32_t* needed) {
  if (BadArguments(path, out, outLen, needed)) return LONGPATH_E_INVALIDARG;
  const WStringView text(path);
  // "\\?\UNC\server" -> "\\server": keep the backslash that follows "UNC" and add one.
  if (IsUncPath(path) && HasLongPathPrefix(path)) {
    return Compose(u"\\", text.substr(kLongUncPrefix.size() - 1), out, outLen, needed);
  }
  if (HasLongPathPrefix(path)) return Compose(u"", text.substr(kLongPrefix.size()), out, outLen, needed);
  return Compose(u"", text, out, outLen, needed);
}
