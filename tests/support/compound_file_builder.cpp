/*
 * Assembles a compound file in one zero-filled buffer, and the result depends on the layout alone.
 * BuildCompoundFile sizes the buffer and fills the payload first, then writes the header, the FAT
 * and last the root entry, so the later steps overwrite pattern bytes where they overlap. Layout
 * values go into the header unchecked, which lets a test describe a damaged file. The header
 * fields reach up to byte 512, so sectorShift must be at least 9.
 */
#include "support/compound_file_builder.h"

#include <string>

#include "platform/byte_reader.h"

namespace {

constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDirectoryEntrySize = 128;

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { StoreU32(b.data() + at, v); }

void WriteHeader(std::vector<uint8_t>& file, const CompoundFileLayout& layout) {
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (size_t i = 0; i < sizeof kSignature; ++i) file[i] = kSignature[i];
  PutU16(file, 24, 0x3E);  // minor version
  PutU16(file, 26, layout.majorVersion);
  PutU16(file, 28, 0xFFFE);  // little-endian byte order
  PutU16(file, 30, layout.sectorShift);
  PutU16(file, 32, layout.miniSectorShift);
  PutU32(file, 40, layout.sectorShift == 12 ? 1 : 0);  // directory sectors (version 4 only)
  PutU32(file, 44, 1);                                 // FAT sectors
  PutU32(file, 48, layout.directorySector);
  PutU32(file, 56, 4096);  // mini-stream cutoff
  // No mini FAT and no further DIFAT sectors exist, so both chains end at once and their counts
  // stay zero.
  PutU32(file, 60, kEndOfChain);
  PutU32(file, 68, kEndOfChain);
  PutU32(file, 76, 0);  // the FAT is sector 0
  // Slot 108, the last one, sits at 76 + 432 = 508 and ends exactly at byte 512.
  for (uint32_t i = 1; i < kHeaderDifatEntries; ++i) PutU32(file, 76 + 4 * i, kFreeSector);
}

// Sets only the fields below; the rest of the entry keeps what the buffer held, which is zeros in
// sector 1.
void WriteRootEntry(std::vector<uint8_t>& file, size_t at, const CompoundFileLayout& layout) {
  const std::u16string name = u"Root Entry";
  for (size_t i = 0; i < name.size(); ++i) PutU16(file, at + 2 * i, name[i]);
  // The length is in bytes and counts the terminating zero: 2 * (10 + 1) = 22.
  PutU16(file, at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
  file[at + 66] = layout.rootObjectType;
  file[at + 67] = 1;  // black
  PutU32(file, at + 68, kNoStream);
  PutU32(file, at + 72, kNoStream);
  PutU32(file, at + 76, kNoStream);
  for (size_t i = 0; i < layout.rootClassId.size(); ++i) file[at + 80 + i] = layout.rootClassId[i];
  PutU32(file, at + 116, kEndOfChain);
}

}  // namespace

std::array<uint8_t, 16> InstallerClassId(uint32_t firstGroup) {
  std::array<uint8_t, 16> id = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  StoreU32(id.data(), firstGroup);
  return id;
}

CompoundFileLayout InstallerLayout(uint16_t sectorShift) {
  CompoundFileLayout layout;
  layout.sectorShift = sectorShift;
  // Only a shift of 12 selects version 4.
  layout.majorVersion = sectorShift == 12 ? 4 : 3;
  layout.rootClassId = InstallerClassId();
  return layout;
}

std::vector<uint8_t> BuildCompoundFile(const CompoundFileLayout& layout) {
  const size_t sector = size_t{1} << layout.sectorShift;
  const size_t sectors = 2 + layout.payloadSectors;  // FAT, directory, payload
  std::vector<uint8_t> file(sector * (1 + sectors), 0);
  // Payload sectors get a pattern; the header sector's tail and the FAT stay as a writer leaves them.
  for (size_t i = sector * 3; i < file.size(); ++i)
    file[i] = static_cast<uint8_t>(layout.patternSeed + i * 7 + (i >> 9));
  WriteHeader(file, layout);
  const size_t fat = sector;
  // Payload sectors stay marked free although they hold data, since no stream refers to them.
  for (size_t i = 0; i < sector / 4; ++i) PutU32(file, fat + 4 * i, kFreeSector);
  PutU32(file, fat, kFatSector);
  PutU32(file, fat + 4, kEndOfChain);
  // Sector numbers start after the header, hence the + 1: sector 1 of 512 bytes begins at 1024.
  // Widening first keeps 0xFFFFFFFF + 1 from wrapping to 0, which would put the root entry over
  // the header.
  const uint64_t directory = (uint64_t{layout.directorySector} + 1) * sector;
  // A directory sector outside the file stays in the header, but no root entry is written.
  if (directory + kDirectoryEntrySize <= file.size()) WriteRootEntry(file, static_cast<size_t>(directory), layout);
  return file;
}
