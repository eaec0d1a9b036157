/*
 * Assembles a RAR archive as one growing byte vector, in the order of the calls. The constructor
 * writes the marker and the main header; the other calls append to them and return the builder for
 * chaining. Headers are put together with two zero bytes in front, and PutHeader fills in the CRC
 * last. Sizes, flags and block order go unchecked, so a test can describe a broken archive whose
 * header CRCs still match.
 */
#include "support/rar_archive_builder.h"

#include <zlib.h>

#include "platform/byte_reader.h"

namespace {
constexpr uint16_t kHasAddedSize = 0x8000;
// The bytes from the CRC field through the attributes, before the name; an 8-byte name makes a
// header of 40.
constexpr uint16_t kFileFixedSize = 32;
}  // namespace

RarArchiveBuilder::RarArchiveBuilder(uint16_t mainFlags, uint16_t mainHeaderSize) {
  bytes_ = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  std::vector<uint8_t> main = {0, 0, 0x73};
  AppendU16(main, mainFlags);
  AppendU16(main, mainHeaderSize);
  main.resize(13, 0);                         // reserved fields
  // The size field keeps mainHeaderSize, so a caller who sets this flag passes 14 to count the
  // extra byte.
  if (mainFlags & 0x200) main.push_back(29);  // encryption version
  PutHeader(main);
}

void RarArchiveBuilder::PutHeader(std::vector<uint8_t> header) {
  // The header CRC is the low half of the CRC-32 of everything after the CRC field.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, header.data() + 2, static_cast<uInt>(header.size() - 2)));
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
  bytes_.insert(bytes_.end(), header.begin(), header.end());
}

RarArchiveBuilder& RarArchiveBuilder::File(const RarFileHeader& file) {
  std::vector<uint8_t> header = {0, 0, 0x74};
  AppendU16(header, file.flags);
  const uint16_t realSize = static_cast<uint16_t>(kFileFixedSize + file.name.size());
  AppendU16(header, file.overrideSizes ? file.headerSize : realSize);
  AppendU32(header, file.overrideSizes ? file.packedSize : static_cast<uint32_t>(file.packedData.size()));
  AppendU32(header, file.unpackedSize);
  header.push_back(file.hostOS);
  AppendU32(header, file.fileCrc);
  AppendU32(header, file.fileTime);
  header.push_back(29);    // version needed
  header.push_back(0x30);  // stored
  AppendU16(header, static_cast<uint16_t>(file.name.size()));
  AppendU32(header, file.attributes);
  header.insert(header.end(), file.name.begin(), file.name.end());
  PutHeader(header);
  // The data follows in full even when packedSize was overridden.
  bytes_.insert(bytes_.end(), file.packedData.begin(), file.packedData.end());
  return *this;
}

RarArchiveBuilder& RarArchiveBuilder::Block(uint8_t type, uint16_t flags, uint16_t headerSize, uint32_t addedSize,
                                            uint32_t dataBytes) {
  std::vector<uint8_t> header = {0, 0, type};
  AppendU16(header, flags);
  AppendU16(header, headerSize);
  if (flags & kHasAddedSize) AppendU32(header, addedSize);
  // Pads only: a headerSize below the bytes already written is stored but cuts nothing.
  if (header.size() < headerSize) header.resize(headerSize, 0);
  PutHeader(header);
  // dataBytes is independent of addedSize, so a block can promise more data than follows.
  bytes_.insert(bytes_.end(), dataBytes, 0x33);
  return *this;
}

RarArchiveBuilder& RarArchiveBuilder::EndOfArchive() { return Block(0x7B, 0x4000, 7); }

RarArchiveBuilder& RarArchiveBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}
