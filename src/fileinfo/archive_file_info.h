// Info objects of ZIP and RAR archives: the record plus a bounded list of the archive's entries
// (the file-list blob), and the sinks through which the archive features report entries.
#pragma once

#include <array>
#include <map>
#include <optional>

#include "fileinfo/file_info.h"
#include "fileinfo/izfile_feature.h"

class ZArchiveFileInfo : public ZFileInfo {
 public:
  int BuildExtraData(std::vector<uint8_t>& buffer) override;
  uint32_t CalcExtraSize() override;

 protected:
  // 0, 1 when the record area became full, E_INVALIDARG without a descriptor or name. The host OS
  // byte is written only for RAR records.
  HRESULT AddEntryRecord(const ArchiveEntryInfo* entry, uint16_t flags, uint32_t attributes,
                         std::optional<uint8_t> hostOS);

 private:
  using ExtensionKey = std::array<uint8_t, 6>;

  uint32_t entriesReported_ = 0;
  std::map<ExtensionKey, uint8_t> extensionCounts_;  // std::array compares bytes unsigned
  std::vector<uint8_t> records_;
  uint8_t recordsStored_ = 0;
  bool accepting_ = true;
};

class ZZipFileInfo final : public ZArchiveFileInfo {
 public:
  HRESULT AddEntry(const ArchiveEntryInfo* entry, uint16_t flags, uint32_t attributes) {
    return AddEntryRecord(entry, flags, attributes, std::nullopt);
  }
};

class ZRarFileInfo final : public ZArchiveFileInfo {
 public:
  HRESULT AddEntry(const ArchiveEntryInfo* entry, uint16_t flags, uint32_t attributes, uint8_t hostOS) {
    return AddEntryRecord(entry, flags, attributes, hostOS);
  }
};

// The sinks point at their info object without holding a reference: the computation keeps both
// alive while the feature lists entries.
class ZZipEntrySink final : public IZZipEntrySink {
 public:
  explicit ZZipEntrySink(ZZipFileInfo* info) : info_(info) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t flagsAndMethod, uint32_t externalAttributes) override;

 private:
  ZZipFileInfo* info_;
};

class ZRarEntrySink final : public IZRarEntrySink {
 public:
  explicit ZRarEntrySink(ZRarFileInfo* info) : info_(info) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t headFlags, uint32_t attributes, uint32_t hostOS) override;

 private:
  ZRarFileInfo* info_;
};
