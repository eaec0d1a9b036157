/*
 * Turns a configuration document into the list URLs to fetch, decodes a list's bytes into records
 * and merges records into the cache file. The steps share no state; the records ParseAppTypeList
 * fills are what SetAppTypeList takes.
 */
#include "signs/app_type_list.h"

#include <tinyxml.h>

#include <charconv>
#include <optional>

#include "common/che_cache.h"
#include "platform/byte_reader.h"
#include "platform/hresult.h"
#include "platform/logger.h"

namespace {

constexpr char kLogTag[] = "ZQBWResultCacheImpl::[ParseAppTypeConfig]";

// A decimal attribute that fits 32 bits; anything else counts as absent.
std::optional<uint32_t> DecimalAttribute(const TiXmlElement* element, const char* name) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (!text || !*text) return std::nullopt;
  const std::string_view view(text);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // Parsing stops at the first non-digit, so the end check is what rejects "12a"; 4294967296 fails
  // through the error code.
  if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

// A null node passes through as null, so lookups can be nested without a check at each level.
const TiXmlElement* Child(const TiXmlNode* node, const char* name) {
  return node ? node->FirstChildElement(name) : nullptr;
}

// The list URLs of one "s" element: the text of each "l" child; an "l" without text fails.
bool CollectListUrls(const TiXmlElement* set, std::vector<std::string>& urls) {
  for (const TiXmlElement* l = set->FirstChildElement("l"); l; l = l->NextSiblingElement("l")) {
    const char* text = l->GetText();
    if (!text || !*text) return false;
    urls.emplace_back(text);
  }
  return true;
}

}  // namespace

HRESULT ParseAppTypeConfig(std::string_view document, uint32_t currentVersion, AppTypeListPlan& plan) {
  plan = {};
  TiXmlDocument xml;
  // The view need not be NUL-terminated, which Parse requires, hence the copy.
  xml.Parse(std::string(document).c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (xml.Error()) {
    LogPrint(GetLogger(), LOG_ERROR, kLogTag, "document does not parse: %s", xml.ErrorDesc());
    return E_FAIL;
  }
  const TiXmlElement* apptype = Child(Child(&xml, "conf"), "apptype");
  const std::optional<uint32_t> version = DecimalAttribute(Child(apptype, "c"), "v");
  if (!version) {
    LogPrint(GetLogger(), LOG_ERROR, kLogTag, "conf/apptype/c has no decimal v");
    return E_FAIL;
  }
  plan.version = *version;
  // The plan already carries the announced version here, so success with no URLs means there is
  // nothing newer.
  if (currentVersion >= *version) return S_OK;
  for (const TiXmlElement* set = Child(Child(apptype, "ss"), "s"); set; set = set->NextSiblingElement("s")) {
    const std::optional<uint32_t> base = DecimalAttribute(set, "v");
    if (!base) break;
    // The first set whose base is not above currentVersion wins, so document order matters: at
    // version 5, sets 7, 4, 1 skip 7 and take 4. A set without a decimal v ends the search with
    // S_OK and no URLs.
    if (*base > currentVersion) continue;
    if (!CollectListUrls(set, plan.urls)) {
      LogPrint(GetLogger(), LOG_ERROR, kLogTag, "a list entry of set %u has no URL", *base);
      // URLs collected before the bad entry are dropped, so a failure never leaves a partial list.
      plan.urls.clear();
      return E_FAIL;
    }
    break;
  }
  return S_OK;
}

HRESULT ParseAppTypeList(const uint8_t* data, size_t size, std::vector<AppTypeRecord>& records) {
  records.clear();
  // A truncated list is refused whole: 20 bytes leave a remainder of 4, and no record is returned.
  if (size == 0 || size % kAppTypeRecordSize != 0) return E_FAIL;
  ByteCursor in(ByteView(data, size));
  records.reserve(size / kAppTypeRecordSize);
  while (in.ok() && in.remaining() >= kAppTypeRecordSize) {
    AppTypeRecord record{};
    record.signId = in.U32();
    record.appType = in.U32();
    records.push_back(record);
  }
  return in.ok() ? S_OK : E_FAIL;
}

HRESULT SetAppTypeList(WStringView cacheFile, const std::vector<AppTypeRecord>& records, int64_t now) {
  if (cacheFile.empty()) return E_FAIL;
  ZCheCache24 cache;
  HRESULT hr = cache.Load(cacheFile);
  if (FAILED(hr)) return hr;
  for (const AppTypeRecord& record : records) {
    CheValue value{};
    SetCheValueTime(value, now);
    StoreU32(value.data() + 8, record.appType);
    hr = cache.Set(record.signId, value, true);
    // Returning here skips the Save below.
    if (FAILED(hr)) return hr;
  }
  // Expiry uses the same now that stamped the new entries, so both are measured from one moment.
  const CheExpiry expiry{now, kAppTypeMaxAgeSeconds};
  hr = cache.Save(cacheFile, true, &expiry);
  // Any other success code from Save is reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}
