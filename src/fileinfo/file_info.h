// Info objects that hold a file's record and its extra data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileinfo/izqfile_info.h"
#include "com/com_object.h"

#pragma pack(push, 1)
// One section of a PE image as the section record lists it.
struct SectionItem {
  uint8_t name[8];
  uint32_t sizeOfRawData;
  uint32_t pointerToRawData;
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t characteristics;
};
#pragma pack(pop)
static_assert(sizeof(SectionItem) == 28);

// How a PE image's signature was found.
enum SignedKind : uint8_t { kSignedNone = 0, kSignedCatalog = 1, kSignedEmbedded = 2 };

// Everything the PE stage of the computation hands to AddPEExtra.
struct PEExtraInfo {
  uint16_t flags = 0;
  uint16_t mask = 0;
  uint16_t fileChileType = 0;
  uint8_t signedKind = kSignedNone;
  std::vector<SectionItem> sections;
  std::string sendSign;  // UTF-8
  std::string recSign;   // UTF-8
  int32_t verifyResult = 0;
};

class ZFileInfo : public IZQFileInfo {
 public:
  ZFileInfo();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_PLAIN_REFCOUNT();

  FileDetectedInfo* GetRecord() override { return &record_; }
  const uint8_t* GetExtraData() override;
  uint32_t GetExtraSize() override { return CalcExtraSize(); }
  int BuildExtraData(std::vector<uint8_t>& buffer) override;
  uint32_t CalcExtraSize() override { return static_cast<uint32_t>(extra_.size()); }

  // Writes the typed PE records that are present: sections, signature, image type.
  int AddPEExtra(const PEExtraInfo& pe);

 protected:
  virtual ~ZFileInfo() = default;

  FileDetectedInfo record_;
  std::vector<uint8_t> extra_;
};

class ZPEFileInfo final : public ZFileInfo {};
