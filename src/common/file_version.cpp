/*
 * Reads one text from a file's version resource. The whole resource is loaded into a buffer, a
 * string table key of eight hex digits is worked out, and the value is looked up under a path made
 * from that key. Two sources of the key are tried in turn, and the text found is copied out with
 * bounded reads.
 */
#include "common/file_version.h"

#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/hex_digits.h"
#include "platform/version_resource.h"
#include "platform/wide_string.h"

namespace {

constexpr uint32_t kFirstTableKeyAt = 134;
constexpr uint32_t kTableKeyChars = 8;
// 134 + 8 x 2: the block must reach the end of the eighth two-byte character.
constexpr uint32_t kMinSizeForTableKey = 150;

void AppendHex4(WString& out, uint16_t value) {
  // High byte first, so that the text reads like the number: 0x04B0 gives "04b0".
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  AppendHex(out, bytes, sizeof bytes, HexCase::kLower);
}

WString StringPath(WStringView tableKey, const WCHAR* valueName) {
  WString path = u"\\StringFileInfo\\";
  path.append(tableKey);
  path.push_back(u'\\');
  path.append(WideFrom(valueName));
  return path;
}

// The string table key of the first translation: language and code page in lower-case hex.
std::optional<WString> TranslationKey(ByteView block) {
  const auto translation = QueryVersionValue(block, u"\\VarFileInfo\\Translation");
  uint16_t language = 0;
  uint16_t codePage = 0;
  if (!translation || !translation->bytes.ReadU16(0, language) || !translation->bytes.ReadU16(2, codePage)) {
    return std::nullopt;
  }
  WString key;
  AppendHex4(key, language);
  AppendHex4(key, codePage);
  return key;
}

WString KeyAtFirstTable(ByteView block) {
  WString key;
  for (uint32_t i = 0; i < kTableKeyChars; ++i) {
    uint16_t ch = 0;
    if (!block.ReadU16(kFirstTableKeyAt + 2 * i, ch) || ch == 0) break;
    key.push_back(static_cast<char16_t>(ch));
  }
  return key;
}

std::optional<VersionValue> QueryText(ByteView block, std::optional<WString> tableKey, const WCHAR* valueName) {
  if (!tableKey) return std::nullopt;
  return QueryVersionValue(block, StringPath(*tableKey, valueName));
}

}  // namespace

bool GetFileVersionString(const WCHAR* file, const WCHAR* valueName, WCHAR* out, uint32_t outLen) {
  if (!file || !valueName || !out || outLen == 0) return false;
  uint32_t handle = 0;
  const uint32_t size = GetFileVersionInfoSizeW(file, &handle);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(file, handle, size, block.data())) return false;
  const ByteView view(block);
  auto value = QueryText(view, TranslationKey(view), valueName);
  // Also tried when the translation names a table that lacks this value, not only when there is no
  // translation.
  if (!value && size >= kMinSizeForTableKey) value = QueryText(view, KeyAtFirstTable(view), valueName);
  if (!value) return false;
  uint32_t n = 0;
  // n + 1 < outLen keeps a place for the terminator, so outLen 1 yields an empty text and true. A
  // longer text is cut, and the result is still true.
  for (uint16_t ch = 0; n + 1 < outLen && value->bytes.ReadU16(2ull * n, ch) && ch != 0; ++n) out[n] = ch;
  out[n] = 0;
  return true;
}
