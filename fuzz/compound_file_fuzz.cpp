// The Windows Installer feature over arbitrary bytes, and over compound files shaped by the input.
//
// Random bytes rarely pass the header checks, so most inputs would end before the directory. The
// second pass builds a compound file whose header, directory sector and length come from the
// input: the directory sector may lie inside the file, at its end or far beyond it (huge sector
// numbers included), the root entry there has an input-chosen type and class id, the rest of the
// input fills the entry and the sectors, and the file may be cut anywhere. Every input then
// reaches the directory lookup, and the accepted ones the reads of the blocks the signs cover.
#include <algorithm>
#include <vector>

#include "feature_fuzz_support.h"
#include "fileinfo/msi_feature.h"
#include "platform/byte_reader.h"

namespace {

constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
constexpr uint32_t kMaxSectors = 24;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (at + 2 <= b.size()) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (at + 4 <= b.size()) StoreU32(b.data() + at, v);
}

std::vector<uint8_t> ShapedCompoundFile(ByteView input) {
  ByteCursor choice(input);
  const uint8_t flags = choice.U8();
  const uint32_t sectorField = (flags & 0x40) ? choice.U32() : choice.U8() % (kMaxSectors + 2);
  const uint8_t sectors = choice.U8() % kMaxSectors + 1;
  const uint8_t entryType = choice.U8();
  const uint8_t classIdLowBits = choice.U8();
  const uint16_t cut = choice.U16();
  const ByteView rest = input.From(choice.offset());

  const uint16_t shift = (flags & 0x01) ? 12 : 9;
  std::vector<uint8_t> file((size_t{sectors} + 1) << shift, 0);
  std::copy_n(rest.data(), std::min<size_t>(rest.size(), file.size() - kHeaderSize), file.begin() + kHeaderSize);

  std::copy(std::begin(kCompoundFileSignature), std::end(kCompoundFileSignature), file.begin());
  Put16(file, 26, (flags & 0x02) ? 5 : shift == 12 ? 4 : 3);
  Put16(file, 30, (flags & 0x04) ? 10 : shift);
  Put16(file, 32, (flags & 0x08) ? 7 : 6);
  Put32(file, 48, sectorField);

  const uint64_t entryAt = (uint64_t{sectorField} + 1) << shift;
  if (entryAt + kEntrySize <= file.size()) {
    const size_t at = static_cast<size_t>(entryAt);
    file[at + 66] = (flags & 0x10) ? entryType : 5;
    if (!(flags & 0x20)) {
      std::copy(std::begin(kInstallerClassId), std::end(kInstallerClassId), file.begin() + at + 80);
      file[at + 80] |= classIdLowBits & kInstallerClassIdFreeBits;
    }
  }
  if (flags & 0x80) file.resize(std::min<size_t>(file.size(), cut));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRefPtr<MemoryFile> raw = StreamOf(data, size);
  ExerciseFeature(new ZMsiFeature(), raw.get());
  const std::vector<uint8_t> shaped = ShapedCompoundFile(ByteView(data, size));
  ZRefPtr<MemoryFile> built = StreamOf(shaped.data(), shaped.size());
  ExerciseFeature(new ZMsiFeature(), built.get());
  return 0;
}
