/*
 * Computes the sign values of a PE image by seeking to a region, reading it and reducing the bytes
 * to 32 bits. Open must succeed first: it lets the reader parse the headers and caches the size,
 * alignment and sections with raw data that the sign methods use. GetValue sends a position to
 * ComputeSign; the fixed regions go through ReadRegion and HashRegion, while the header,
 * end-of-data, directory and whole-file signs have their own methods. Each sign that reads through
 * the reader seeks first, so signs can be asked for in any order.
 */
#include "fileinfo/pe_feature.h"

#include <algorithm>
#include <array>

#include "fileinfo/pe_hash.h"
#include "fileinfo/pe_partial_digest.h"
#include "platform/hresult.h"

namespace {

constexpr uint32_t kSmallRegion = 64;
constexpr uint32_t kLargeRegion = 256;
constexpr uint32_t kDirectoryRegion = 512;
constexpr uint32_t kWholeFileBlock = 4096;

// Regions that are mostly padding say nothing about the image: a run of 0x00 or 0xFF bytes
// covering 80% of the region refuses it.
bool IsLowEntropy(const std::vector<uint8_t>& region) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = 0; i < region.size(); ++i) {
    const uint8_t b = region[i];
    if (b != 0x00 && b != 0xFF) {
      run = 0;
    } else {
      // A change between 0x00 and 0xFF starts a new run, so the two kinds of padding do not add
      // up.
      run = i > 0 && region[i - 1] == b ? run + 1 : 1;
    }
    longest = std::max(longest, run);
  }
  // In integers, 80% of a 64-byte region means a run of 52: 5 * 51 = 255 stays below 256, 5 * 52 =
  // 260 does not.
  return 5 * longest >= 4 * region.size();
}

// The NT-header fields a relink or a re-stamp changes, zeroed before the header value is taken.
struct ZeroedField {
  uint32_t offset;
  uint32_t length;
};
// Offsets count from the start of the NT headers. Changing the list changes sign 9 and breaks the
// match with stored values.
constexpr ZeroedField kVolatileHeaderFields[] = {
    {kPEFileHeaderAt + kPEFileTimeDateStamp, 4},
    {kPEFileHeaderAt + kPEFilePointerToSymbolTable, 4},
    {kPEFileHeaderAt + kPEFileNumberOfSymbols, 4},
    {kPEOptionalHeaderAt + kPEOptMajorLinkerVersion, 2},            // and the minor version
    {kPEOptionalHeaderAt + kPEOptMajorOperatingSystemVersion, 12},  // OS, image and subsystem versions
    {kPEOptionalHeaderAt + kPEOptWin32VersionValue, 4},
    {kPEOptionalHeaderAt + kPEOptCheckSum, 4},
    {kPEOptionalHeaderAt + kPEOptDllCharacteristics, 2},
};

}  // namespace

void ZPEFeature::Release() {
  Close();
  delete this;
}

HRESULT ZPEFeature::Open(IZQFile* stream) {
  Close();
  if (!stream) return E_INVALIDARG;
  ZRefPtr<IZQFile> own;
  if (FAILED(stream->QueryInterface(IID_IZQFile, own.put_void())) || !own) return E_FAIL;
  if (reader_.Open(own.get()) != 0) return E_FAIL;
  // Set only after the reader has accepted the image, because GetValue takes a non-null stream_ as
  // the sign of an open feature.
  stream_ = std::move(own);
  fileSize_ = reader_.fileSize();
  // A DLL may have no entry point. Signs 1, 2, 11 and 13 are then refused instead of describing
  // whatever lies at RVA 0.
  noEntry_ = reader_.entryPointRva() == 0 && reader_.IsDll();
  signAlignment_ = std::max(reader_.fileAlignment(), kPESignFileAlignmentFloor);
  for (const PESection& s : reader_.sections()) {
    if (s.sizeOfRawData != 0) rawSections_.push_back(s);
  }
  return S_OK;
}

// Runs from Open, Release and the destructor, so it has to work on an object that is already
// closed.
HRESULT ZPEFeature::Close() {
  reader_.Close();
  stream_.reset();
  fileSize_ = 0;
  noEntry_ = false;
  signAlignment_ = kPESignFileAlignmentFloor;
  rawSections_.clear();
  return S_OK;
}

HRESULT ZPEFeature::GetValue(uint32_t valueKind, uint32_t* value) {
  if (!value) return E_INVALIDARG;
  *value = kAbsentSignValue;
  if (!stream_) return E_UNEXPECTED;
  if (valueKind == kValueKindFormatCode) {
    *value = kPEFormatCode;
    return S_OK;
  }
  // The result goes through a local, so a sign that fails leaves kAbsentSignValue in the caller's
  // variable.
  uint32_t sign = kAbsentSignValue;
  if (valueKind >= kSignPositions || !ComputeSign(valueKind, &sign)) return E_FAIL;
  *value = sign;
  return S_OK;
}

HRESULT ZPEFeature::EnumEntries(IUnknown*) { return S_OK; }

bool ZPEFeature::ComputeSign(uint32_t position, uint32_t* value) {
  switch (position) {
    case 0: {
      // A size of 10000 is rounded down to 8192 and bytes 8128 to 8191 are read; a file below 4096
      // bytes uses its true end.
      const uint32_t end = fileSize_ >= 4096 ? PEAlignDown(fileSize_, 4096) : fileSize_;
      return ReadRegionAt(end - kSmallRegion, kSmallRegion, value);  // Open saw at least 64 bytes
    }
    case 1:
      return !noEntry_ && ReadRegion(kPERegionEntryPoint, 256, kSmallRegion, value);
    case 2:
      return !noEntry_ && ReadRegion(kPERegionEntrySection, 256, kSmallRegion, value);
    case 3:
      return LastRawSectionSign(value);
    case 4:
      // Starts 256 bytes before the middle: offset 4744 for a size of 10000, and 0 for files of up
      // to 512 bytes.
      return ReadRegionAt(fileSize_ / 2 >= 256 ? fileSize_ / 2 - 256 : 0, kSmallRegion, value);
    case 5:
      // The product is 32-bit and wraps from 2 GiB on: a size of 0xC0000000 gives 0x80000000 / 3 =
      // 0x2AAAAAAA. Widening it would change sign 5 of such files.
      return ReadRegionAt(2 * fileSize_ / 3, kSmallRegion, value);
    case 6:
      // Five raw sections give index 3, the last but one; one or two give index 0. With none,
      // RawSectionStartSign refuses the index.
      return RawSectionStartSign(rawSections_.size() < 3 ? 0 : rawSections_.size() - 2, kSmallRegion, value);
    case 7: {
      uint32_t overlay = 0;
      return reader_.GetOverlayOffset(&overlay) == 0 && ReadRegionAt(overlay, kSmallRegion, value);
    }
    case 8:
      return ReadRegion(kPERegionImportDirectory, 0, kSmallRegion, value);
    case 9:
      return HeaderSign(value);
    case 10:
      return RawSectionStartSign(0, kLargeRegion, value);
    case 11:
      return !noEntry_ && ReadRegion(kPERegionEntryPoint, 0, kLargeRegion, value);
    case 12:
      return EndOfDataSign(value);
    case 13:
      return EntryAndDirectorySign(value);
    case 15:
      return WholeFileSign(value);
    // Position 14 has no sign and ends here, which GetValue reports as E_FAIL.
    default:
      return false;
  }
}

bool ZPEFeature::ReadRegionAt(uint32_t offset, uint32_t length, uint32_t* value) {
  return ReadRegion(kPERegionFileStart, offset, length, value);
}

bool ZPEFeature::ReadRegion(int32_t regionType, uint32_t distance, uint32_t length, uint32_t* value) {
  if (reader_.SeekRegion(distance, 0, regionType) != 0) return false;
  std::vector<uint8_t> buffer(length);
  uint32_t got = 0;
  // A short read is accepted because the vector starts out zeroed. Those zeros count as padding:
  // with only 12 of 64 bytes left in the file, the other 52 make HashRegion refuse the region.
  if (reader_.Read(buffer.data(), length, &got) != 0) return false;
  return HashRegion(buffer, value);
}

// The value covers the whole region length: bytes missing at the end of the file count as zero.
bool ZPEFeature::HashRegion(std::vector<uint8_t>& buffer, uint32_t* value) const {
  if (IsLowEntropy(buffer)) return false;
  *value = Crc32(buffer.data(), buffer.size());
  return true;
}

bool ZPEFeature::LastRawSectionSign(uint32_t* value) {
  if (rawSections_.empty()) return false;
  const PESection& last = rawSections_.back();
  // The middle of the last raw section: pointer 0x410 with alignment 0x200 rounds down to 0x400,
  // and a raw size of 0x600 puts the read at 0x700.
  return ReadRegionAt(PEAlignDown(last.pointerToRawData, signAlignment_) + last.sizeOfRawData / 2, kSmallRegion, value);
}

bool ZPEFeature::RawSectionStartSign(size_t rawIndex, uint32_t length, uint32_t* value) {
  if (rawIndex >= rawSections_.size()) return false;
  return ReadRegionAt(PEAlignDown(rawSections_[rawIndex].pointerToRawData, signAlignment_), length, value);
}

bool ZPEFeature::HeaderSign(uint32_t* value) const {
  std::array<uint8_t, kPENtHeadersSize> headers = reader_.ntHeaders();
  for (const ZeroedField& f : kVolatileHeaderFields) std::fill_n(headers.begin() + f.offset, f.length, 0);
  uint32_t crc = Crc32(headers.data(), headers.size());
  // Eight zero bytes take the place of each section name, so renaming a section leaves the sign
  // unchanged while the rest of its header still counts.
  const std::array<uint8_t, 8> noName{};
  for (const PESection& s : reader_.sections()) {
    crc = Crc32(noName.data(), noName.size(), crc);
    crc = Crc32(s.raw.data() + noName.size(), s.raw.size() - noName.size(), crc);
  }
  *value = crc;
  return true;
}

bool ZPEFeature::EndOfDataSign(uint32_t* value) {
  uint32_t rawEnd = 0;
  if (reader_.GetRawEnd(&rawEnd) != 0) return false;
  const uint32_t after = fileSize_ - rawEnd;
  // With rawEnd at 8192, 1536 bytes after it give position 9216, 1100 give 8704, and fewer than
  // 1024 give 8192 itself. Both forward steps leave at least 512 bytes, enough for the whole
  // region.
  const uint32_t position = after >= 1536 ? rawEnd + 1024 : after >= 1024 ? rawEnd + 512 : rawEnd;
  if (reader_.SeekRegionRaw(position, 0, kPERegionFileStart) != 0) return false;
  std::vector<uint8_t> buffer(kLargeRegion);
  uint32_t got = 0;
  if (reader_.Read(buffer.data(), kLargeRegion, &got) != 0 || IsLowEntropy(buffer)) return false;
  *value = Crc32OfMd5(buffer.data(), buffer.size());
  return true;
}

bool ZPEFeature::EntryAndDirectorySign(uint32_t* value) {
  if (noEntry_ || reader_.SeekRegionRaw(0, 0, kPERegionEntryPoint) != 0) return false;
  std::vector<uint8_t> buffer(kLargeRegion + kDirectoryRegion);
  uint32_t got = 0;
  if (reader_.Read(buffer.data(), kLargeRegion, &got) != 0) return false;
  const PEDataDirectory exports = reader_.DataDirectory(kPEDirExport);
  uint32_t exportOffset = 0;
  const bool atExports = exports.size != 0 && reader_.RvaToOffsetRaw(exports.virtualAddress, &exportOffset) == 0 &&
                         exportOffset < fileSize_ && reader_.SeekRegionRaw(exportOffset, 0, kPERegionFileStart) == 0;
  // The import directory serves when the export directory is empty, cannot be mapped or starts
  // past the end of the file. If neither can be reached there is no sign. This buffer is not
  // tested for padding.
  if (!atExports && reader_.SeekRegionRaw(0, 0, kPERegionImportDirectory) != 0) return false;
  if (reader_.Read(buffer.data() + kLargeRegion, kDirectoryRegion, &got) != 0) return false;
  *value = Crc32OfMd5(buffer.data(), buffer.size());
  return true;
}

bool ZPEFeature::WholeFileSign(uint32_t* value) {
  if (fileSize_ > kPEWholeFileSignPartialAbove) {
    ZPEPartialDigest partial;
    Digest16 digest{};
    if (partial.Open(stream_.get()) != 0 || partial.Calc(digest.data()) != 0) return false;
    *value = Crc32(digest);
    return true;
  }
  // The last 4 bytes of the file are never part of this value.
  if (reader_.SeekRegion(0, 0, kPERegionFileStart) != 0) return false;
  std::vector<uint8_t> block(kWholeFileBlock);
  // Open's minimum of 64 bytes keeps this from wrapping. A 5000-byte file leaves 4996 bytes, read
  // as 4096 and 900.
  uint32_t remaining = fileSize_ - 4;
  uint32_t crc = 0;
  while (remaining > 0) {
    uint32_t got = 0;
    // A read of no bytes must end the loop as a failure, since remaining would never fall.
    if (reader_.Read(block.data(), std::min(remaining, kWholeFileBlock), &got) != 0 || got == 0) return false;
    crc = Crc32(block.data(), got, crc);
    remaining -= got;
  }
  *value = crc;
  return true;
}
