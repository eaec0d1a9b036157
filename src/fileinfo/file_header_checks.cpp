/*
 * Classifies a file from its first bytes, going back to the stream only when the new header lies
 * outside them. The file size is judged first, then the DOS signature, then the header its offset
 * field points to.
 */
#include "fileinfo/file_header_checks.h"

#include <algorithm>

#include "fileinfo/feature_stream.h"
#include "fileinfo/file_type_codes.h"
#include "platform/pe_layout.h"

namespace {

constexpr uint32_t kAceHeaderSize = 30;
constexpr char kAceTag[7] = {'*', '*', 'A', 'C', 'E', '*', '*'};
constexpr uint64_t kSmallestClassified = 9;
constexpr uint64_t kLargestFileSize = 0x7FFFFFFF;
constexpr uint32_t kSmallestDosHeader = 64;  // more than this many bytes are needed
constexpr uint32_t kNewHeaderBytes = 32;

uint32_t ClassifyNewHeader(ByteView header) {
  if (StartsWith(header, "LE", 2)) return kFormatLe;
  if (StartsWith(header, "LX", 2)) return kFormatLx;
  if (StartsWith(header, "NE", 2)) return kFormatNe;
  if (!StartsWith(header, "PE\0\0", 4)) return kFormatMzExecutable;
  uint16_t machine = 0, magic = 0;
  header.ReadU16(kPEFileHeaderAt + kPEFileMachine, machine);
  header.ReadU16(kPEOptionalHeaderAt + kPEOptMagic, magic);
  if (machine == kPEMachineI386 && magic == kPEMagicPE32) return kFormatPe32I386;
  // Machine and magic have to agree: an AMD64 machine with the PE32 magic ends up as
  // kFormatMzExecutable.
  if ((machine == kPEMachineIa64 || machine == kPEMachineAmd64) && magic == kPEMagicPE32Plus) return kFormatPe32Plus;
  return kFormatMzExecutable;
}

}  // namespace

bool IsAceArchive(ByteView firstBytes) {
  uint8_t byte4 = 0xFF;
  return firstBytes.size() >= kAceHeaderSize && firstBytes.ReadU8(4, byte4) && byte4 == 0 &&
         HasBytesAt(firstBytes, 7, kAceTag, sizeof kAceTag);
}

uint32_t ClassifyHeader(IZQFile* stream, ByteView firstBytes, uint64_t fileSize) {
  // Sizes 1 to 8 are rejected here without looking at the bytes.
  if (fileSize < kSmallestClassified) return fileSize == 0 ? kFormatEmpty : kFormatNotRecognised;
  const uint64_t cappedSize = std::min(fileSize, kLargestFileSize);
  if (!(StartsWith(firstBytes, "MZ", 2) || StartsWith(firstBytes, "ZM", 2)) || firstBytes.size() <= kSmallestDosHeader)
    return kFormatNotRecognised;
  uint32_t newHeaderOffset = 0;
  // The length check above guarantees more than 64 bytes, so the field at 0x3C is in the view and
  // the result needs no test.
  firstBytes.ReadU32(kPEDosNewHeaderOffsetField, newHeaderOffset);
  // An offset at or past the capped size still leaves a DOS program, so this is no failure.
  if (newHeaderOffset >= cappedSize) return kFormatMzExecutable;
  // Missing bytes count as zero.
  uint8_t header[kNewHeaderBytes] = {};
  // With a 128-byte view, a header at offset 96 just fits; one at 97 is read from the stream.
  if (!firstBytes.ReadBytes(newHeaderOffset, header, kNewHeaderBytes))
    ReadAtUpTo(stream, newHeaderOffset, header, kNewHeaderBytes);
  return ClassifyNewHeader(ByteView(header, kNewHeaderBytes));
}
