/*
 * Builds the signed text that describes a cloud request and wraps it as Base64. The constructor
 * fills in the client and version texts; product, p and key start out empty, so the setters have
 * to run before a request is built. BuildCField then draws a request UUID, CFieldText checksums it
 * with the key and formats the pairs, and EncodeCField splits the encoded text into lines.
 */
#include "cloud/net_http_header.h"

#include <cstdio>
#include <cstring>

#include "common/base64_text.h"
#include "common/fixed_values.h"
#include "common/machine_id.h"
#include "platform/crc32.h"
#include "platform/guid_create.h"
#include "platform/hex_digits.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/wide_string.h"

namespace {

constexpr size_t kLineChars = 76;
constexpr size_t kTextBuffer = 1024;

// Texts that the field's "&name=value" framing would read as more than one value.
bool IsSafeFieldValue(const char* text) { return std::strpbrk(text, "&=%") == nullptr; }

// strncpy writes no terminator for a text of 32 or more characters; the cleared 33rd byte ends it.
// Longer texts are cut without an error, and NULL is refused before the old value is touched.
HRESULT CopyField(char (&field)[ZQBWNetHttpHeader::kFieldChars + 1], const char* text) {
  if (!text) return E_INVALIDARG;
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, ZQBWNetHttpHeader::kFieldChars);
  return S_OK;
}

// Data1 to Data3 give 8 + 4 + 4 = 16 digits and the eight bytes of Data4 another 16, so the text
// has 32 digits without dashes.
std::string NewRequestUuid() {
  GUID guid{};
  CoCreateGuid(&guid);
  char text[40];
  std::snprintf(text, sizeof text, "%08X%04X%04X", guid.Data1, guid.Data2, guid.Data3);
  return text + HexText(guid.Data4, sizeof guid.Data4, HexCase::kUpper);
}

}  // namespace

ZQBWNetHttpHeader::ZQBWNetHttpHeader() {
  if (!GetMachineId(uuid_, kFieldChars)) std::memcpy(uuid_, kFallbackUuid, kFieldChars);
  LogPrint(GetLogger(), LOG_NORMAL, "ZQBWNetHttpHeader::ZQBWNetHttpHeader", "InitUuidEx UUID:%s", uuid_);
  cv_ = std::string("zqbwdet2_") + WideToUtf8(kModuleFileVersion);
}

HRESULT ZQBWNetHttpHeader::SetP(const char* text) {
  if (text && !IsSafeFieldValue(text)) return E_INVALIDARG;
  return CopyField(p_, text);
}

HRESULT ZQBWNetHttpHeader::SetProduct(const char* text) {
  if (text && !IsSafeFieldValue(text)) {
    LogPrint(GetLogger(), LOG_ERROR, "ZQBWNetHttpHeader::SetProduct",
             "channel text refused: it holds '&', '=' or '%%'");
    return E_INVALIDARG;
  }
  return CopyField(product_, text);
}

// Framing characters need no check here: the key enters the checksum, never the field's text.
HRESULT ZQBWNetHttpHeader::SetKey(const char* text) { return CopyField(key_, text); }

HRESULT ZQBWNetHttpHeader::SetUuid(const char* text) {
  if (text && !IsSafeFieldValue(text)) return E_INVALIDARG;
  return CopyField(uuid_, text);
}

std::string ZQBWNetHttpHeader::CFieldText(std::string_view u, uint32_t sd, uint32_t ds) const {
  const std::string uText(u);
  // The UUID's checksum is the starting value for the key's, so the order of the two matters.
  const uint32_t s = Crc32(key_, std::strlen(key_), Crc32(uText.data(), uText.size()));
  char text[kTextBuffer];
  if (uuid_[0]) {
    // ds carries the low 16 bits of the size: 70000 is sent as 4464.
    std::snprintf(text, sizeof text, "c=%s&v=%u&u=%s&s=%u&p=%s&cid=%s&cv=%s&sd=%u&ds=%u", product_, 3u, uText.c_str(),
                  s, p_, uuid_, cv_.c_str(), sd, ds & 0xFFFF);
  } else {
    std::snprintf(text, sizeof text, "c=%s&v=%u&u=%s&s=%u&p=%s&cv=%s&sd=%u&ds=%u", product_, 3u, uText.c_str(), s, p_,
                  cv_.c_str(), sd, ds & 0xFFFF);
  }
  return text;
}

std::string ZQBWNetHttpHeader::EncodeCField(std::string_view text) {
  std::string plain(Base64EncodedLength(text.size()) + 1, '\0');
  Base64EncodeTo(reinterpret_cast<const uint8_t*>(text.data()), text.size(), plain.data());
  plain.resize(Base64EncodedLength(text.size()));
  std::string out;
  // 60 bytes encode to 80 characters; 76, a CR LF and 4 more make the 82 reserved.
  out.reserve(plain.size() + plain.size() / kLineChars * 2);
  for (size_t at = 0; at < plain.size(); at += kLineChars) {
    if (at) out.append("\r\n");
    out.append(plain, at, kLineChars);
  }
  return out;
}

HRESULT ZQBWNetHttpHeader::BuildCField(std::string* out, uint32_t sd, uint32_t ds) {
  if (!out) return E_POINTER;
  *out = EncodeCField(CFieldText(NewRequestUuid(), sd, ds));
  return S_OK;
}
