// Hostile bytes through the PE reader (with anomaly and CLR flags and every region), the PE
// feature's sign values, the partial digest and the version-resource reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/support/memory_file.h"
#include "fileinfo/pe_feature.h"
#include "fileinfo/pe_flags.h"
#include "fileinfo/pe_partial_digest.h"
#include "platform/ref_ptr.h"
#include "platform/version_resource.h"

namespace {

// Runs one input through four passes: reader, feature, digest and version lookup. The first three
// use one in-memory stream in turn, and each ends early when its Open refuses the bytes; the
// version pass takes the bytes directly. Results are discarded, so a fault shows only as a crash,
// a hang or a sanitizer report.
ZRefPtr<MemoryFile> Stream(const uint8_t* data, size_t size) {
  return ZRefPtr<MemoryFile>::Adopt(new MemoryFile(std::vector<uint8_t>(data, data + size)));
}

void ExerciseReader(IZQFile* stream) {
  ZPEReader reader;
  if (reader.Open(stream) != 0) return;
  uint32_t flags = 0;
  uint16_t imageType = 0;
  int32_t index = 0;
  uint32_t offset = 0;
  GetPEAnomalyFlags(&reader, &flags);
  GetDotNetFlags(&reader, &imageType);
  GetEntrySection(&reader, &index);
  reader.GetOverlayOffset(&offset);
  reader.GetRawEnd(&offset);
  // The addresses come from the input's own directories, so both conversions meet values that may
  // lie in no section.
  for (uint32_t d = 0; d < kPEDataDirectoryCount; ++d) {
    reader.RvaToOffset(reader.DataDirectory(d).virtualAddress, &offset, &index);
    reader.RvaToOffsetRaw(reader.DataDirectory(d).virtualAddress, &offset, &index);
  }
  uint8_t buffer[64];
  for (int32_t type = 0; type <= 9; ++type) {
    uint32_t got = 0;
    if (reader.SeekRegion(0x10, 0, type) == 0) reader.Read(buffer, sizeof buffer, &got);
    // An offset 16 below 2^32 tests for wrapping: 0xFFFFFFF0 plus the 64-byte read is 0x30 in 32
    // bits, which would pass a careless bounds check.
    if (reader.SeekRegionRaw(0xFFFFFFF0, -1, type) == 0) reader.Read(buffer, sizeof buffer, &got);
  }
}

void ExerciseFeature(IZQFile* stream) {
  ZPEFeature feature;
  if (FAILED(feature.Open(stream))) return;
  uint32_t value = 0;
  for (uint32_t kind = 0; kind <= kSignPositions; ++kind) feature.GetValue(kind, &value);
  feature.GetValue(kValueKindFormatCode, &value);
  feature.EnumEntries(nullptr);
}

void ExerciseDigest(IZQFile* stream) {
  ZPEPartialDigest sign;
  uint8_t digest[16];
  if (sign.Open(stream) == 0) sign.Calc(digest);
}

void ExerciseVersion(const uint8_t* data, size_t size) {
  ZMemoryImageSource image{ByteView(data, size)};
  // Without a version resource the first view below is empty, so the queries also run on zero
  // bytes.
  const auto block = FindVersionResource(image);
  // The fuzz input is also taken as a version block itself, so the block parser sees raw bytes.
  for (ByteView view : {block ? ByteView(*block) : ByteView(), ByteView(data, size)}) {
    for (const char16_t* path : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\FileVersion"}) {
      QueryVersionValue(view, path);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ZRefPtr<MemoryFile> stream = Stream(data, size);
  ExerciseReader(stream.get());
  ExerciseFeature(stream.get());
  ExerciseDigest(stream.get());
  ExerciseVersion(data, size);
  return 0;
}
