// Reads the headers and section table of a PE32 i386 image through a file stream, translates
// relative virtual addresses to file offsets and positions the stream at the regions that sign
// values and digests are taken from. Nothing here reads the file except Open, Read and the flag
// helpers at the bottom; every region beyond the end of the file simply reads fewer bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pe_layout.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

// Sign values and the partial digest take FileAlignment floored at 512, as stored values were.
constexpr uint32_t kPESignFileAlignmentFloor = 512;

// Region types of SeekRegion and SeekRegionRaw.
enum PERegionType : int32_t {
  kPERegionFileStart = 0,
  kPERegionCurrent = 1,
  kPERegionFileEnd = 2,
  kPERegionNtHeaders = 3,
  kPERegionSectionTable = 4,
  kPERegionEntryPoint = 5,
  kPERegionEntrySection = 6,
  kPERegionImportDirectory = 7,
  kPERegionResourceDirectory = 8,
};

// One 40-byte section header: the raw bytes (the header sign hashes them) and the fields.
struct PESection {
  std::array<uint8_t, kPESectionHeaderSize> raw{};
  char name[9]{};  // the 8-byte name up to its first zero byte, always terminated
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;
};

struct PEDataDirectory {
  uint32_t virtualAddress = 0;
  uint32_t size = 0;
};

// u32 alignment as stored sign values were computed, wrap-around included.
inline uint32_t PEAlignDown(uint32_t x, uint32_t a) { return a * (x / a); }
inline uint32_t PEAlignUp(uint32_t x, uint32_t a) { return a * ((x - 1) / a + 1); }
// Why Open refused a stream, in the order Open checks.
enum class PERefusal {
  kNone,                // opened
  kNoStream,            // a null stream
  kBadSize,             // GetSize failed, or the size is 2 GiB or more
  kNoDosHeader,         // fewer than 64 bytes, or no "MZ"
  kBadNewHeaderOffset,  // the NT headers would start at or beyond the file end
  kNoNtHeaders,         // fewer than 248 bytes at the new-header offset
  kBadNtSignature,      // not "PE\0\0"
  kNotI386,             // another machine
  kNotPE32,             // another optional-header magic (PE32+ among them)
  kBadSectionCount,     // no sections, or more than 96
  kNoSectionTable,      // the section table does not lie inside the file
};

class ZPEReader {
 public:
  ZPEReader() = default;
  ~ZPEReader() { Close(); }
  ZPEReader(const ZPEReader&) = delete;
  ZPEReader& operator=(const ZPEReader&) = delete;

  // 0, or -1 when the stream is not a PE32 i386 image this reader accepts (then it is closed and
  // refusal() says why).
  int Open(IZQFile* stream);
  PERefusal refusal() const { return refusal_; }
  void Close();
  bool IsOpen() const { return static_cast<bool>(stream_); }

  // The i-th section header, or nullptr when i is out of range.
  const PESection* Section(int32_t i) const;
  // One read of the stream at its current position; a short read is not an error.
  int Read(void* buffer, uint32_t length, uint32_t* got);

  // FileAlignment floored at 512; the index output is -1 for an RVA in the headers.
  int RvaToOffset(uint32_t rva, uint32_t* offset, int32_t* sectionIndex = nullptr) const;
  // FileAlignment floored at 1, a section of VirtualSize 0 spans one SectionAlignment.
  int RvaToOffsetRaw(uint32_t rva, uint32_t* offset, int32_t* sectionIndex = nullptr) const;
  // End of the raw data of the sections, when data follows it (FileAlignment floored at 512).
  int GetOverlayOffset(uint32_t* offset) const;
  // The same end with FileAlignment floored at 1.
  int GetRawEnd(uint32_t* offset) const;

  int SeekRegion(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType);
  int SeekRegionRaw(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType);

  // Header fields.
  uint32_t fileSize() const { return fileSize_; }
  uint64_t ntHeadersOffset() const { return ntHeadersOffset_; }
  uint64_t sectionTableOffset() const { return sectionTableOffset_; }
  const std::array<uint8_t, kPEDosHeaderSize>& dosHeader() const { return dosHeader_; }
  const std::array<uint8_t, kPENtHeadersSize>& ntHeaders() const { return ntHeaders_; }
  int32_t sectionCount() const { return static_cast<int32_t>(sections_.size()); }
  const std::vector<PESection>& sections() const { return sections_; }
  uint16_t machine() const { return FileU16(kPEFileMachine); }
  uint16_t numberOfSections() const { return FileU16(kPEFileNumberOfSections); }
  uint16_t sizeOfOptionalHeader() const { return FileU16(kPEFileSizeOfOptionalHeader); }
  uint16_t fileCharacteristics() const { return FileU16(kPEFileCharacteristics); }
  uint16_t magic() const { return OptU16(kPEOptMagic); }
  uint32_t entryPointRva() const { return OptU32(kPEOptAddressOfEntryPoint); }
  uint32_t sectionAlignment() const { return OptU32(kPEOptSectionAlignment); }
  uint32_t fileAlignment() const { return OptU32(kPEOptFileAlignment); }
  uint32_t sizeOfHeaders() const { return OptU32(kPEOptSizeOfHeaders); }
  uint16_t subsystem() const { return OptU16(kPEOptSubsystem); }
  uint16_t dllCharacteristics() const { return OptU16(kPEOptDllCharacteristics); }
  uint32_t numberOfRvaAndSizes() const { return OptU32(kPE32OptNumberOfRvaAndSizes); }
  // The DOS header's new-header offset.
  uint32_t newHeaderOffset() const;
  bool IsDll() const { return (fileCharacteristics() & kPECharacteristicDll) != 0; }
  // Read from the 16 directories of the header copy whatever NumberOfRvaAndSizes says.
  PEDataDirectory DataDirectory(uint32_t index) const;

 private:
  int Refuse(PERefusal why);
  int Translate(uint32_t rva, bool raw, uint32_t* offset, int32_t* sectionIndex) const;
  int RawEnd(uint32_t fileAlignmentFloor, uint32_t* offset) const;
  int Seek(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType, bool raw);
  int SeekAbsolute(uint64_t base, uint32_t offsetLow, int32_t offsetHigh);
  bool ReadExactAt(uint64_t offset, void* buffer, uint32_t length);
  uint16_t NtU16(uint32_t at) const;
  uint32_t NtU32(uint32_t at) const;
  uint16_t FileU16(uint32_t field) const { return NtU16(kPEFileHeaderAt + field); }
  uint16_t OptU16(uint32_t field) const { return NtU16(kPEOptionalHeaderAt + field); }
  uint32_t OptU32(uint32_t field) const { return NtU32(kPEOptionalHeaderAt + field); }

  ZRefPtr<IZQFile> stream_;
  uint32_t fileSize_ = 0;
  uint64_t ntHeadersOffset_ = 0;
  uint64_t sectionTableOffset_ = 0;
  std::array<uint8_t, kPEDosHeaderSize> dosHeader_{};
  std::array<uint8_t, kPENtHeadersSize> ntHeaders_{};
  std::vector<PESection> sections_;
  PERefusal refusal_ = PERefusal::kNone;
};
