/*
 * Reduces a PE image to 16 bytes by hashing small samples of it instead of the whole file. Open
 * hands the stream to the reader, which parses the headers; Calc then seeks to one region after
 * another, turns the bytes found there into a CRC-32 and runs MD5 over the list of CRCs. The
 * samples share the stream's single position, so each seek must come directly before its read. A
 * region that cannot be reached counts as 0 and does not stop the calculation.
 */
#include "fileinfo/pe_partial_digest.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/byte_reader.h"

namespace {

// Splits a signed absolute position into the distance arguments of SeekRegion.
void SplitDistance(int64_t position, uint32_t* low, int32_t* high) {
  *low = static_cast<uint32_t>(static_cast<uint64_t>(position));
  *high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32));
}

// The section with the largest SizeOfRawData among those lying within the file; first on a tie.
const PESection* LargestSection(const ZPEReader& reader) {
  const PESection* best = nullptr;
  for (const PESection& s : reader.sections()) {
    // Offset and size are each at most the file size, which the reader keeps below 2 GiB, so Calc
    // can add them in 32 bits without wrapping.
    if (s.pointerToRawData > reader.fileSize() || s.sizeOfRawData > reader.fileSize()) continue;
    if (!best || s.sizeOfRawData > best->sizeOfRawData) best = &s;
  }
  return best;
}

}  // namespace

int ZPEPartialDigest::Open(IZQFile* stream) {
  if (!stream || opened_ || reader_.Open(stream) != 0) {
    Close();
    return -1;
  }
  opened_ = true;
  return 0;
}

void ZPEPartialDigest::Close() {
  opened_ = false;
  reader_.Close();
}

uint32_t ZPEPartialDigest::CrcAtPosition(uint32_t length) {
  std::vector<uint8_t> buffer(length);
  uint32_t got = 0;
  if (reader_.Read(buffer.data(), length, &got) != 0 || got == 0) return 0;
  // Only the bytes delivered are hashed, so a sample cut off by the file end gives the CRC of its
  // shorter part.
  return Crc32(buffer.data(), got);
}

// A start before offset 0 is not clamped: the stream refuses the seek and the value is 0.
uint32_t ZPEPartialDigest::RegionCrc(int64_t start, uint32_t length) {
  uint32_t low = 0;
  int32_t high = 0;
  SplitDistance(start, &low, &high);
  if (reader_.SeekRegion(low, high, kPERegionFileStart) != 0) return 0;
  return CrcAtPosition(length);
}

uint32_t ZPEPartialDigest::RegionCrc(int32_t regionType, uint32_t length) {
  if (reader_.SeekRegion(0, 0, regionType) != 0) return 0;
  return CrcAtPosition(length);
}

int ZPEPartialDigest::Calc(uint8_t digest[16]) {
  if (!opened_ || !digest) return -1;
  const uint32_t size = reader_.fileSize();
  const uint32_t fa = std::max(reader_.fileAlignment(), kPESignFileAlignmentFloor);
  // A skipped region leaves its slot at 0, so the MD5 input is 48 bytes whatever the image looks
  // like.
  std::array<uint32_t, 12> values{};

  values[0] = RegionCrc(int64_t{0}, 1024);
  values[1] = RegionCrc(kPERegionNtHeaders, 1024);
  values[2] = RegionCrc(kPERegionEntrySection, 2048);
  values[3] = RegionCrc(kPERegionEntryPoint, 2048);
  uint32_t entryOffset = 0;
  int32_t entryIndex = -1;
  if (reader_.RvaToOffset(reader_.entryPointRva(), &entryOffset, &entryIndex) == 0 && entryIndex >= 0 &&
      entryOffset < size) {
    const PESection& s = *reader_.Section(entryIndex);
    // With raw data at 0x400, 0x1250 bytes long, and an alignment of 0x200, the end 0x1650 goes
    // down to 0x1600 and the sample starts at 0xE00.
    values[4] = RegionCrc(int64_t{PEAlignDown(s.pointerToRawData + s.sizeOfRawData, fa)} - 2048, 2048);
  }
  if (const PESection* largest = LargestSection(reader_)) {
    values[5] = RegionCrc(int64_t{PEAlignDown(largest->pointerToRawData + largest->sizeOfRawData / 2, fa)}, 4096);
  }
  // Open accepts no image without sections, so this index exists.
  const PESection& last = *reader_.Section(reader_.sectionCount() - 1);
  values[6] = RegionCrc(int64_t{PEAlignDown(last.pointerToRawData, fa)}, 2048);
  values[7] = RegionCrc(int64_t{PEAlignDown(last.pointerToRawData + last.sizeOfRawData, fa)} - 2048, 2048);
  uint32_t rawEnd = 0;
  if (reader_.GetRawEnd(&rawEnd) == 0) {
    values[8] = RegionCrc(int64_t{rawEnd}, 2048);
    // GetRawEnd succeeds only for an end below the file size, so the subtraction cannot wrap: size
    // 10000 and end 6000 give 8000.
    values[9] = RegionCrc(int64_t{rawEnd} + (size - rawEnd) / 2, 2048);
    values[10] = RegionCrc(int64_t{size} - 2049, 2048);
  }
  std::vector<uint8_t> sizeBytes;
  AppendU32(sizeBytes, size);
  values[11] = Crc32(sizeBytes.data(), sizeBytes.size());

  std::vector<uint8_t> fed;
  for (uint32_t v : values) AppendU32(fed, v);
  Digest16 md5;
  Md5Of(fed.data(), fed.size(), md5);
  std::copy(md5.begin(), md5.end(), digest);
  return 0;
}
