// Builds RAR 4.x archives in memory, block by block: the marker, a main header, file headers with
// their packed data, other blocks and the end-of-archive block. Header CRCs are filled in as a
// RAR writer would; the fields a reader must distrust can be set to any value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RarFileHeader {
  std::string name;  // stored bytes; a Unicode name is the narrow name, a zero byte, then more
  std::vector<uint8_t> packedData;
  uint32_t unpackedSize = 0;
  uint32_t fileCrc = 0;
  uint8_t hostOS = 2;  // Windows
  uint32_t fileTime = 0;
  uint32_t attributes = 0x20;
  uint16_t flags = 0x8000;
  // When set, stored in place of the real sizes.
  bool overrideSizes = false;
  uint16_t headerSize = 0;
  uint32_t packedSize = 0;
};

class RarArchiveBuilder {
 public:
  explicit RarArchiveBuilder(uint16_t mainFlags = 0, uint16_t mainHeaderSize = 13);

  RarArchiveBuilder& File(const RarFileHeader& file);
  // Any other block; with addedSize set (flag 0x8000) the size field and that many data bytes follow.
  RarArchiveBuilder& Block(uint8_t type, uint16_t flags, uint16_t headerSize, uint32_t addedSize = 0,
                           uint32_t dataBytes = 0);
  RarArchiveBuilder& EndOfArchive();
  // The same raw bytes appended as they are.
  RarArchiveBuilder& Raw(const std::vector<uint8_t>& bytes);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void PutHeader(std::vector<uint8_t> header);

  std::vector<uint8_t> bytes_;
};
