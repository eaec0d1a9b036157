// The file feature of PE32 i386 images: sixteen sign values taken from fixed regions of the image.
// Stored sign files and cloud records hold values computed the same way, so every region, length
// and wrap-around below is part of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileinfo/izfile_feature.h"
#include "fileinfo/pe_reader.h"

constexpr uint32_t kPEFormatCode = 0x20002;
// Above this size the whole-file sign (15) is taken from the partial digest.
constexpr uint32_t kPEWholeFileSignPartialAbove = 0x6400000;  // 100 MiB

class ZPEFeature final : public IZFileFeature {
 public:
  ZPEFeature() = default;
  ~ZPEFeature() { Close(); }
  ZPEFeature(const ZPEFeature&) = delete;
  ZPEFeature& operator=(const ZPEFeature&) = delete;

  // Deletes the object: only for features made with new.
  void Release() override;
  HRESULT Open(IZQFile* stream) override;
  HRESULT Close() override;
  HRESULT GetValue(uint32_t valueKind, uint32_t* value) override;
  HRESULT EnumEntries(IUnknown* sink) override;

 private:
  bool ComputeSign(uint32_t position, uint32_t* value);
  bool ReadRegionAt(uint32_t offset, uint32_t length, uint32_t* value);
  bool ReadRegion(int32_t regionType, uint32_t distance, uint32_t length, uint32_t* value);
  bool HashRegion(std::vector<uint8_t>& buffer, uint32_t* value) const;
  bool LastRawSectionSign(uint32_t* value);
  bool RawSectionStartSign(size_t rawIndex, uint32_t length, uint32_t* value);
  bool HeaderSign(uint32_t* value) const;
  bool EndOfDataSign(uint32_t* value);
  bool EntryAndDirectorySign(uint32_t* value);
  bool WholeFileSign(uint32_t* value);

  ZPEReader reader_;
  ZRefPtr<IZQFile> stream_;  // also handed to the partial digest of large images
  uint32_t fileSize_ = 0;
  bool noEntry_ = false;
  uint32_t signAlignment_ = 512;
  std::vector<PESection> rawSections_;
};
