/*
 * Copies values from a parsed configuration document into the engine's settings, one section at a
 * time. ApplyCfgSections drives the helpers, which look up their own section under the root and
 * leave the earlier values alone when it is absent. Numbers, names and URLs go through the setters
 * of ZCfgValues, while the channel tables are changed directly through values.tables(). The bucket
 * decides which percentage-gated flags and channels apply to this machine. ClampOnceQuery has to
 * follow the sizectrl numbers, because it corrects what they stored.
 */
#include "config/cfg_sections.h"

#include <cstring>
#include <set>
#include <string>

#include "config/cfg_xml.h"
#include "platform/logger.h"

namespace {

constexpr char kTag[] = "ZQbwdtCfgEx";
constexpr uint32_t kOnceQueryMax = 255;

WString TextOf(const char* utf8) { return Utf8ToWide(utf8 ? utf8 : ""); }

// The product is formed in 64 bits because a 32-bit one would wrap. 4294967 s gives 4294967000 ms
// and is kept; 4294968 s would give 4294968000, above the limit of 4294967295, so it is pinned to
// the maximum with a warning.
uint32_t SecondsToMs(uint32_t seconds, const char* key) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  if (ms <= UINT32_MAX) return static_cast<uint32_t>(ms);
  LogPrint(GetLogger(), LOG_WARNING, kTag, "%s of %u s is too large, kept as 0xFFFFFFFF ms", key, seconds);
  return UINT32_MAX;
}

// Walks the whole number table and picks the rows of the named section, so a new number needs a
// row there and no code here, provided its section is one that ApplyCfgSections passes in.
void ApplyNumbers(const TiXmlElement* root, const char* sectionName, ZCfgValues& values, uint32_t bucket) {
  const TiXmlElement* section = root->FirstChildElement(sectionName);
  if (!section) return;
  for (const CfgNumberRow& row : kCfgNumberRows) {
    if (std::strcmp(row.section, sectionName) != 0) continue;
    const char* text = CfgChildText(section, row.key);
    if (!text) continue;
    const uint32_t value = ParseCfgInteger(text);
    switch (row.unit) {
      case CfgUnit::kAsWritten:
        values.SetNumber(row.number, value);
        break;
      case CfgUnit::kSecondsToMs:
        values.SetNumber(row.number, SecondsToMs(value, row.key));
        break;
      case CfgUnit::kGate:
        // The document holds a percentage but the stored value is a flag. With 25 written, bucket
        // 24 gets 1 and bucket 25 gets 0; a written 0 turns the flag off for every bucket.
        values.SetNumber(row.number, bucket < value ? 1 : 0);
        break;
    }
  }
}

void ApplyFileNames(const TiXmlElement* root, ZCfgValues& values) {
  const TiXmlElement* section = root->FirstChildElement("basecfg");
  if (!section) return;
  for (int f = 0; f < kConfigurableFileCount; ++f) {
    const char* text = CfgChildText(section, kCfgFileKeys[f]);
    if (!text) continue;
    const WString name = TextOf(text);
    // A refused name leaves the earlier one in place and does not stop the remaining keys from
    // being applied.
    if (!IsSafeCfgFileName(name)) {
      LogPrint(GetLogger(), LOG_WARNING, kTag, "basecfg/%s \"%s\" refused: not a bare file name", kCfgFileKeys[f],
               text);
      continue;
    }
    values.SetFileName(static_cast<CfgFile>(f), name);
  }
}

void ApplyUrls(const TiXmlElement* root, ZCfgValues& values) {
  const TiXmlElement* section = root->FirstChildElement("baseurl");
  if (!section) return;
  for (int u = 0; u < kUrlCount; ++u) {
    if (const char* text = CfgChildText(section, kCfgUrlRows[u].key))
      values.SetUrl(static_cast<CfgUrl>(u), TextOf(text));
  }
}

void ApplyBackupUrls(const TiXmlElement* root, ZCfgValues& values) {
  const TiXmlElement* section = root->FirstChildElement("backupurl");
  if (!section) return;
  for (int l = 0; l < kBackupListCount; ++l) {
    const TiXmlElement* list = section->FirstChildElement(kCfgBackupKeys[l]);
    if (!list) continue;
    std::vector<WString> urls;
    for (const TiXmlElement* url = list->FirstChildElement("url"); url; url = url->NextSiblingElement("url")) {
      if (const char* text = url->GetText()) urls.push_back(TextOf(text));
    }
    // A list element without any url text still replaces the earlier list, with an empty one. Only
    // a missing list element keeps what was there.
    values.SetBackup(static_cast<CfgBackupList>(l), urls);
  }
}

// Calls add(element) for every channel element of the section that passes the gate; the section
// is reported present by the result (its table is cleared first by the caller).
template <typename Add>
bool ForEachGatedChannel(const TiXmlElement* root, const char* sectionName, uint32_t bucket, Add add) {
  const TiXmlElement* section = root->FirstChildElement(sectionName);
  if (!section) return false;
  for (const TiXmlElement* e = section->FirstChildElement("channel"); e; e = e->NextSiblingElement("channel")) {
    if (PassesPercentGate(e, bucket)) add(e);
  }
  // True even if no channel passed the gate, so a section that is present but empty clears its
  // table.
  return true;
}

// Collects into a fresh set and moves it over the table only when the section exists. Channels
// from an earlier document therefore do not linger beside the new ones, and a missing section
// costs nothing.
void ApplyChannelSet(const TiXmlElement* root, const char* sectionName, uint32_t bucket, std::set<WString>& table) {
  std::set<WString> fresh;
  if (!ForEachGatedChannel(root, sectionName, bucket,
                           [&](const TiXmlElement* e) { fresh.insert(TextOf(e->GetText())); })) {
    return;
  }
  table = std::move(fresh);
}

void ApplyIdSet(const TiXmlElement* root, uint32_t bucket, std::set<uint32_t>& table) {
  std::set<uint32_t> fresh;
  auto add = [&](const TiXmlElement* e) { fresh.insert(ParseCfgInteger(e->GetText())); };
  if (ForEachGatedChannel(root, "limitedzqsquery", bucket, add)) table = std::move(fresh);
}

void ApplyScanCtl(const TiXmlElement* root, uint32_t bucket, std::map<WString, uint32_t>& table) {
  std::map<WString, uint32_t> fresh;
  auto add = [&](const TiXmlElement* e) {
    int ctl = 0;
    // A channel without an integer ctl is left out, and emplace keeps the first value when a
    // channel is listed twice.
    if (e->QueryIntAttribute("ctl", &ctl) == TIXML_SUCCESS)
      fresh.emplace(TextOf(e->GetText()), static_cast<uint32_t>(ctl));
  };
  if (ForEachGatedChannel(root, "scanctl", bucket, add)) table = std::move(fresh);
}

// Empty pieces are dropped: "a;;b" gives "a" at 0, nothing at 2 where end equals start, and "b" at
// 3. The last piece ends at the text's size, and start then moves past it, which ends the loop.
std::vector<WString> SplitNonEmpty(WStringView text, char16_t separator) {
  std::vector<WString> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == WStringView::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "ext;ext#channel;channel": extensions before the last '#', channels after it.
void AddEmergencyEntry(const WString& entry, std::map<WString, std::set<WString>>& table) {
  constexpr size_t kMinChannelPart = 7;
  const size_t hash = entry.rfind(u'#');
  // The minimum covers everything after the '#', separators included. "exe;dll#1234567" has its
  // '#' at index 7 and 15 - 7 - 1 = 7 characters after it, so it just passes and files both
  // extensions under channel 1234567. A '#' at index 0 has no extensions before it and is refused.
  if (hash == WString::npos || hash < 1 || entry.size() - hash - 1 < kMinChannelPart) return;
  const std::vector<WString> extensions = SplitNonEmpty(WStringView(entry).substr(0, hash), u';');
  for (const WString& channel : SplitNonEmpty(WStringView(entry).substr(hash + 1), u';')) {
    table[channel].insert(extensions.begin(), extensions.end());
  }
}

// Only adds: an emergency entry, once announced, stays until the next full Init.
void ApplyEmergency(const TiXmlElement* root, uint32_t bucket, std::map<WString, std::set<WString>>& table) {
  // Going through a set first means an entry repeated in the document is logged and added once.
  std::set<WString> entries;
  ForEachGatedChannel(root, "emergquery", bucket, [&](const TiXmlElement* e) { entries.insert(TextOf(e->GetText())); });
  for (const WString& entry : entries) {
    LogPrintW(GetLogger(), LOG_NORMAL, "ZQbwdtCfgEx::InitEmergInfo", u"Emerg Query: %ls", entry.c_str());
    AddEmergencyEntry(entry, table);
  }
}

void ApplyWhiteZqg(const TiXmlElement* root, uint32_t bucket, CfgTables& tables) {
  const TiXmlElement* section = root->FirstChildElement("whitezqg");
  const TiXmlElement* zqg = section ? section->FirstChildElement("zqg") : nullptr;
  int version = 0;
  // All conditions are checked before either field is written, so version and URL change together
  // or not at all.
  if (!zqg || !PassesPercentGate(zqg, bucket) || zqg->QueryIntAttribute("version", &version) != TIXML_SUCCESS) return;
  tables.whiteZqgVersion = static_cast<uint32_t>(version);
  tables.whiteZqgUrl = TextOf(zqg->GetText());
}

void ApplyCloseCloud(const TiXmlElement* root, ZCfgValues& values) {
  const TiXmlElement* section = root->FirstChildElement("closecloud");
  if (!section) return;
  // A section without a flag attribute stores 0, which lifts a closure set by an earlier document.
  int flag = 0;
  section->Attribute("flag", &flag);
  values.SetNumber(kNumCloseCloud, static_cast<uint32_t>(flag));
  if (flag) LogPrint(GetLogger(), LOG_ERROR, nullptr, "Cloud Scan Is Closed.");
}

void ClampOnceQuery(const TiXmlElement* root, ZCfgValues& values) {
  if (!root->FirstChildElement("sizectrl")) return;
  // Tests the stored number, not the document's text, so it also covers a sizectrl section without
  // oncequery. Both 0 and 300 become 255, while 30 stays.
  const uint32_t once = values.Number(kNumOnceQuery);
  if (once == 0 || once > kOnceQueryMax) values.SetNumber(kNumOnceQuery, kOnceQueryMax);
}

}  // namespace

bool IsSafeCfgFileName(WStringView name) {
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "../a".
  return !name.empty() && name.find_first_of(u"/\\") == WStringView::npos && name.find(u"..") == WStringView::npos;
}

void ApplyCfgSections(const TiXmlElement* root, ZCfgValues& values, uint32_t bucket, CfgSource source) {
  if (!root) return;
  CfgTables& tables = values.tables();
  ApplyNumbers(root, "basecfg", values, bucket);
  ApplyFileNames(root, values);
  ApplyUrls(root, values);
  ApplyBackupUrls(root, values);
  ApplyNumbers(root, "interval", values, bucket);
  ApplyNumbers(root, "validtime", values, bucket);
  ApplyNumbers(root, "sizectrl", values, bucket);
  ClampOnceQuery(root, values);
  ApplyChannelSet(root, "limitedquery", bucket, tables.limitedQuery);
  ApplyIdSet(root, bucket, tables.limitedZqsQuery);
  ApplyChannelSet(root, "usenamecache", bucket, tables.useNameCache);
  ApplyChannelSet(root, "nolimitupload", bucket, tables.noLimitUpload);
  ApplyScanCtl(root, bucket, tables.scanCtl);
  ApplyEmergency(root, bucket, tables.emergency);
  ApplyWhiteZqg(root, bucket, tables);
  // A closecloud section in the local document is ignored; only the server can switch cloud
  // scanning off or on.
  if (source == CfgSource::kServer) ApplyCloseCloud(root, values);
}
