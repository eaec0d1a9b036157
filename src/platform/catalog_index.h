// Catalogs: a folder of catalog files (PKCS#7 SignedData whose content is a certificate trust
// list), indexed by the member hashes they list. The index of a folder is shared by the process and
// rebuilt when a catalog is added, removed or rewritten.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/wide_string.h"

// Catalogs are small; a larger file is not a catalog and is never read whole.
constexpr uint64_t kMaxCatalogFileSize = 64u << 20;

struct CatalogMember {
  int digestNid = 0;  // libcrypto NID of the member hash's algorithm
  std::vector<uint8_t> digest;

  bool operator<(const CatalogMember& other) const {
    return digestNid != other.digestNid ? digestNid < other.digestNid : digest < other.digest;
  }
  bool operator==(const CatalogMember& other) const = default;
};

// The members of a trust list (the content element, whole); false when it does not parse.
bool ReadCatalogMembers(ByteView trustList, std::vector<CatalogMember>& out);
// The members of a catalog file's bytes, without judging its signature.
bool ReadCatalogFileMembers(ByteView catalog, std::vector<CatalogMember>& out);

class ZCatalogIndex {
 public:
  void Add(const std::string& catalogPath, const std::vector<CatalogMember>& members);
  // The catalogs listing the member, in file-name order.
  std::vector<std::string> Find(const CatalogMember& member) const;
  // The hash algorithms the catalogs use, so a file is hashed only with those.
  const std::set<int>& DigestNids() const { return digestNids_; }

 private:
  std::map<CatalogMember, std::vector<std::string>> catalogs_;
  std::set<int> digestNids_;
};

std::shared_ptr<const ZCatalogIndex> GetCatalogIndex(WStringView folder);
