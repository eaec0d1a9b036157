/*
 * Maps member digests to the catalogs that list them, keeping one index per folder for the life of
 * the process. Each request lists the folder again and compares names, sizes and times with the
 * listing behind the cached index; catalog files are read only when they differ. Reading descends
 * from the signed message to its trust list, then to each subject and the attribute holding its
 * digest. A rebuild replaces the shared pointer, so callers holding the earlier index keep it
 * unchanged.
 */
#include "platform/catalog_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/authenticode_der.h"
#include "platform/authenticode_signed_data.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/image_source.h"

namespace {

// 1.3.6.1.4.1.311.2.1.4, the attribute of a catalog member that carries its hash.
constexpr uint8_t kIndirectDataOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};

bool IsIndirectDataOid(const DerElement& oid) {
  // The size is compared before the bytes, since std::equal would otherwise read past the constant
  // for a longer identifier.
  return oid.tag == kDerOid && oid.content.size() == sizeof(kIndirectDataOid) &&
         std::equal(oid.content.data(), oid.content.data() + oid.content.size(), kIndirectDataOid);
}

// TrustedSubject ::= SEQUENCE { subjectIdentifier OCTET STRING, subjectAttributes SET OF Attribute }
void ReadSubject(const DerElement& subject, std::vector<CatalogMember>& out) {
  DerReader fields(subject.content);
  DerElement identifier, attributes, attribute;
  // The identifier is only stepped over, as the digest is taken from the attributes. A subject
  // missing either field adds nothing and does not fail the list.
  if (!fields.NextIf(kDerOctetString, identifier) || !fields.NextIf(kDerSet, attributes)) return;
  DerReader list(attributes.content);
  while (list.Next(attribute)) {
    DerReader parts(attribute.content);
    DerElement oid, values, value;
    if (!parts.NextIf(kDerOid, oid) || !IsIndirectDataOid(oid) || !parts.NextIf(kDerSet, values)) continue;
    DerReader valueList(values.content);
    IndirectDataDigest digest;
    // Just the first value of the set is read. Its digest is copied, so the member does not depend
    // on the catalog's buffer.
    if (valueList.Next(value) && ParseIndirectData(value.whole, digest)) {
      out.push_back(
          {digest.nid, std::vector<uint8_t>(digest.digest.data(), digest.digest.data() + digest.digest.size())});
    }
  }
}

// Equality covers all three fields, so a change in any of them makes two listings differ.
struct FolderEntry {
  std::string name;
  int64_t size;
  int64_t modified;
  bool operator==(const FolderEntry&) const = default;
};

bool IsCatalogName(const std::string& name) {
  // Five characters means at least one before the extension: "a.CAT" passes, ".cat" alone does
  // not.
  if (name.size() < 5) return false;
  std::string extension = name.substr(name.size() - 4);
  // The unsigned char parameter matters: tolower is undefined for negative char values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return extension == ".cat";
}

// The catalog files of the folder with their sizes and times, sorted by name: when this changes the
// index is rebuilt.
std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  // A folder that cannot be opened looks like one without catalogs and leads to an empty index.
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (!IsCatalogName(name) || stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Nanoseconds since 1970, widened before multiplying: 2 s and 5 ns become 2000000005.
    entries.push_back({name, info.st_size, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec});
  }
  // The order of readdir is unspecified. Sorting keeps equal folders comparing equal and fixes the
  // order in which Find returns paths.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

std::shared_ptr<const ZCatalogIndex> BuildIndex(const std::string& folder, const std::vector<FolderEntry>& entries) {
  auto index = std::make_shared<ZCatalogIndex>();
  for (const auto& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    ZFileImageSource file;
    std::vector<uint8_t> bytes;
    std::vector<CatalogMember> members;
    // The size is tested before the read, so an oversized file is never loaded. A failing file is
    // logged and left out whole, because members are added only after a complete parse.
    if (file.Open(FromFsPath(path)) != 0 || file.Size() > kMaxCatalogFileSize ||
        !file.ReadRange(0, file.Size(), bytes) || !ReadCatalogFileMembers(ByteView(bytes), members)) {
      LogPrint(GetLogger(), LOG_WARNING, "CatalogIndex", "catalog %s skipped: not a readable catalog", path.c_str());
      continue;
    }
    index->Add(path, members);
  }
  return index;
}

}  // namespace

// CertificateTrustList ::= SEQUENCE { version INTEGER OPTIONAL, subjectUsage SEQUENCE,
//   listIdentifier OCTET STRING OPTIONAL, sequenceNumber INTEGER OPTIONAL, thisUpdate Time,
//   nextUpdate Time OPTIONAL, subjectAlgorithm AlgorithmIdentifier,
//   trustedSubjects SEQUENCE OF TrustedSubject OPTIONAL, extensions [0] OPTIONAL }
bool ReadCatalogMembers(ByteView trustList, std::vector<CatalogMember>& out) {
  DerElement list, element;
  if (!ReadDerElement(trustList, 0, list) || list.tag != kDerSequence) return false;
  DerReader fields(list.content);
  // The results for optional fields are ignored, since a list without them is still valid.
  fields.NextIf(kDerInteger, element);
  if (!fields.NextIf(kDerSequence, element)) return false;
  fields.NextIf(kDerOctetString, element);
  fields.NextIf(kDerInteger, element);
  if (!fields.NextIf(kDerUtcTime, element) && !fields.NextIf(kDerGeneralizedTime, element)) return false;
  if (!fields.NextIf(kDerUtcTime, element)) fields.NextIf(kDerGeneralizedTime, element);
  if (!fields.NextIf(kDerSequence, element)) return false;
  DerElement subjects, subject;
  // A list without subjects is valid and has no members.
  if (!fields.NextIf(kDerSequence, subjects)) return fields.ok();
  DerReader subjectList(subjects.content);
  while (subjectList.Next(subject)) {
    if (subject.tag == kDerSequence) ReadSubject(subject, out);
  }
  // The loop ends both at the end and on a malformed element; ok() tells them apart. Members read
  // before a failure stay in out.
  return subjectList.ok();
}

bool ReadCatalogFileMembers(ByteView catalog, std::vector<CatalogMember>& out) {
  SignedMessage message;
  // Here kTrusted reports only that the bytes decoded as a signed trust list.
  return DecodeSignedMessage(catalog, kOidCertTrustList, message) == TrustOutcome::kTrusted &&
         ReadCatalogMembers(message.content, out);
}

void ZCatalogIndex::Add(const std::string& catalogPath, const std::vector<CatalogMember>& members) {
  for (const auto& member : members) {
    auto& paths = catalogs_[member];
    // A catalog may list the same digest more than once, but its path is kept once.
    if (std::find(paths.begin(), paths.end(), catalogPath) == paths.end()) paths.push_back(catalogPath);
    digestNids_.insert(member.digestNid);
  }
}

std::vector<std::string> ZCatalogIndex::Find(const CatalogMember& member) const {
  // find is used because indexing the map would insert an entry for an unknown member.
  const auto it = catalogs_.find(member);
  return it == catalogs_.end() ? std::vector<std::string>() : it->second;
}

std::shared_ptr<const ZCatalogIndex> GetCatalogIndex(WStringView folder) {
  struct CachedIndex {
    std::vector<FolderEntry> entries;
    std::shared_ptr<const ZCatalogIndex> index;
  };
  static std::mutex lock;
  static std::map<std::string, CachedIndex> cache;
  const std::string fsFolder = ToFsPath(folder);
  std::vector<FolderEntry> entries = ListFolder(fsFolder);
  std::lock_guard<std::mutex> guard(lock);
  CachedIndex& cached = cache[fsFolder];
  // A folder's first request finds a null index and builds even when the listing is empty. The
  // build runs under the lock, so concurrent callers wait instead of building the same index
  // twice.
  if (!cached.index || cached.entries != entries) {
    cached.index = BuildIndex(fsFolder, entries);
    cached.entries = std::move(entries);
  }
  return cached.index;
}
