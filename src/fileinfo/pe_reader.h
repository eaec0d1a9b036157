// Reads the headers and section table of a PE32 i386 image through a file stream, translates
// relative virtual addresses to file offsets and positions the stream at the regions that sign
// values and digests are taken from. Nothing here reads the file except Open, Read and the flag
// helpers at the bottom; every region beyond the end of the file simply reads fewer bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

constexpr uint32_t kPEDosHeaderSize = 64;
constexpr uint32_t kPENtHeadersSize = 248;  // signature, file header, PE32 optional header
constexpr uint32_t kPESectionHeaderSize = 40;
constexpr uint32_t kPEMaxSections = 96;
constexpr uint32_t kPEDataDirectoryCount = 16;

constexpr uint16_t kPEMachineI386 = 0x14C;
constexpr uint16_t kPEMagicPE32 = 0x10B;
constexpr uint16_t kPECharacteristicDll = 0x2000;
// Sign values and the partial digest take FileAlignment floored at 512, as stored values were.
constexpr uint32_t kPESignFileAlignmentFloor = 512;

// Data directory indexes.
constexpr uint32_t kPEDirExport = 0;
constexpr uint32_t kPEDirImport = 1;
constexpr uint32_t kPEDirResource = 2;
constexpr uint32_t kPEDirSecurity = 4;
constexpr uint32_t kPEDirTls = 9;
constexpr uint32_t kPEDirClr = 14;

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
// A value floored at f: the value when it is above f, else f.
inline uint32_t PEFloor(uint32_t x, uint32_t f) { return x > f ? x : f; }

class ZPEReader {
 public:
  ZPEReader() = default;
  ~ZPEReader() { Close(); }
  ZPEReader(const ZPEReader&) = delete;
  ZPEReader& operator=(const ZPEReader&) = delete;

  // 0, or -1 when the stream is not a PE32 i386 image this reader accepts (then it is closed).
  int Open(IZQFile* stream);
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
  uint16_t machine() const { return NtU16(4); }
  uint16_t fileCharacteristics() const { return NtU16(22); }
  uint16_t sizeOfOptionalHeader() const { return NtU16(20); }
  uint16_t magic() const { return NtU16(24); }
  uint32_t entryPointRva() const { return NtU32(40); }
  uint32_t sectionAlignment() const { return NtU32(56); }
  uint32_t fileAlignment() const { return NtU32(60); }
  uint32_t sizeOfHeaders() const { return NtU32(84); }
  uint16_t subsystem() const { return NtU16(92); }
  uint16_t dllCharacteristics() const { return NtU16(94); }
  uint32_t numberOfRvaAndSizes() const { return NtU32(116); }
  bool IsDll() const { return (fileCharacteristics() & kPECharacteristicDll) != 0; }
  // Read from the 16 directories of the header copy whatever NumberOfRvaAndSizes says.
  PEDataDirectory DataDirectory(uint32_t index) const;

 private:
  int Refuse();
  int Translate(uint32_t rva, bool raw, uint32_t* offset, int32_t* sectionIndex) const;
  int RawEnd(uint32_t fileAlignmentFloor, uint32_t* offset) const;
  int Seek(uint32_t offsetLow, int32_t offsetHigh, int32_t regionType, bool raw);
  int SeekAbsolute(uint64_t base, uint32_t offsetLow, int32_t offsetHigh);
  bool ReadExactAt(uint64_t offset, void* buffer, uint32_t length);
  uint16_t NtU16(uint32_t at) const;
  uint32_t NtU32(uint32_t at) const;

  ZRefPtr<IZQFile> stream_;
  uint32_t fileSize_ = 0;
  uint64_t ntHeadersOffset_ = 0;
  uint64_t sectionTableOffset_ = 0;
  std::array<uint8_t, kPEDosHeaderSize> dosHeader_{};
  std::array<uint8_t, kPENtHeadersSize> ntHeaders_{};
  std::vector<PESection> sections_;
};

// The 16 anomaly flags of the file-info record.
int GetPEAnomalyFlags(ZPEReader* reader, uint32_t* flags);
// The section holding the entry point (a VirtualSize of 0 spans one SectionAlignment), else -1.
int GetEntrySection(const ZPEReader* reader, int32_t* index);
// Adds the CLR image bits of the image-type word; leaves it unchanged for other images.
int GetDotNetFlags(ZPEReader* reader, uint16_t* flags);

// Image-type bits (FileChileType).
constexpr uint16_t kPEImageDll = 0x1;
constexpr uint16_t kPEImageClr = 0x2;
constexpr uint16_t kPEImageClrResourceOnly = 0x4;
constexpr uint16_t kPEImageClrDllMainStub = 0x8;
