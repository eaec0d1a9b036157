#include "storage/upload_names.h"

#include "common/long_path.h"
#include "platform/hex_digits.h"
#include "platform/md5.h"

namespace {
constexpr size_t kLongPathPrefixLength = 4;  // the "\\?\" prefix
}

WString LowerAscii(WStringView text) {
  WString out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

WString UploadDisplayName(WStringView name) {
  if (HasLongPathPrefix(WString(name).c_str())) name.remove_prefix(kLongPathPrefixLength);
  return LowerAscii(name);
}

std::string UploadKey(WStringView name) {
  // The key is a digest of UTF-16LE bytes whatever the platform's wide type, so every writer and
  // reader of the stored rows agrees.
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (const char16_t unit : LowerAscii(name)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  Digest16 digest{};
  Md5Of(bytes.data(), bytes.size(), digest);
  return HexText(digest.data(), digest.size(), HexCase::kLower);
}
