/*
 * Recognises Windows Installer files and takes two CRC sign values from their first 2048 bytes.
 * Open resets the object, then Accept checks the compound-file header, follows it to the root
 * directory entry and computes both values. GetValue serves the stored results according to the
 * state Open left, so it never reads the file.
 */
#include "fileinfo/msi_feature.h"

#include "fileinfo/feature_stream.h"
#include "fileinfo/file_type_codes.h"
#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/logger.h"

namespace {

constexpr char kTag[] = "ZMsiFeature";
// The header plus the three blocks after it, 512 + 3 * 512 bytes, so the sign reads fit in a file
// that passes this limit.
constexpr uint64_t kSmallestFile = 2048;
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kBlockSize = 512;
constexpr int kBlocksAfterHeader = 3;
constexpr uint32_t kDirectoryEntryPrefix = 128;
constexpr uint16_t kLargestMajorVersion = 4;
constexpr uint16_t kMiniSectorShift = 6;
constexpr uint8_t kRootStorageType = 5;

bool IsInstallerRoot(ByteView entry) {
  uint8_t type = 0;
  uint8_t classId[16];
  if (!entry.ReadU8(66, type) || type != kRootStorageType || !entry.ReadBytes(80, classId, sizeof classId))
    return false;
  // A first byte of 0x84 becomes 0x80 and matches, while 0x88 keeps its value and does not.
  classId[0] &= static_cast<uint8_t>(~kInstallerClassIdFreeBits);
  return HasBytesAt(ByteView(classId, sizeof classId), 0, kInstallerClassId, sizeof kInstallerClassId);
}

}  // namespace

HRESULT ZMsiFeature::Open(IZQFile* stream) {
  Close();
  ZRefPtr<IZQFile> own = TakeStream(stream);
  if (!own) return E_INVALIDARG;
  // Set before the test, so that a refused file makes GetValue answer E_FAIL; a null stream leaves
  // the state at not open and gives E_UNEXPECTED.
  state_ = State::kOpenFailed;
  if (!Accept(own.get())) return E_FAIL;
  state_ = State::kReady;
  return S_OK;
}

bool ZMsiFeature::Accept(IZQFile* stream) {
  uint64_t size = 0;
  if (FAILED(stream->GetSize(&size)) || size < kSmallestFile) return false;
  uint8_t header[kHeaderSize];
  if (!ReadAtExact(stream, 0, header, kHeaderSize)) return false;
  const ByteView view(header, kHeaderSize);
  uint16_t majorVersion = 0, sectorShift = 0, miniShift = 0;
  uint32_t directorySector = 0;
  if (!HasBytesAt(view, 0, kCompoundFileSignature, sizeof kCompoundFileSignature) || !view.ReadU16(26, majorVersion) ||
      !view.ReadU16(30, sectorShift) || !view.ReadU16(32, miniShift) || !view.ReadU32(48, directorySector))
    return false;
  if (majorVersion > kLargestMajorVersion || (sectorShift != 9 && sectorShift != 12) || miniShift != kMiniSectorShift) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "compound-file header refused (version %u, shift %u/%u)", majorVersion,
             sectorShift, miniShift);
    return false;
  }
  // Sector numbers are 32-bit; the offset is formed in 64 bits so that a huge sector number
  // cannot wrap round to the header.
  const uint64_t directoryOffset = (uint64_t{directorySector} + 1) << sectorShift;
  // Directory sector 1 gives offset 1024 with shift 9 and 8192 with shift 12, because the header
  // takes up one sector's space.
  uint8_t root[kDirectoryEntryPrefix];
  if (!ReadAtExact(stream, directoryOffset, root, kDirectoryEntryPrefix) ||
      !IsInstallerRoot(ByteView(root, kDirectoryEntryPrefix)))
    return false;
  // Sign 9 covers the header alone; sign 0 carries the same CRC on through bytes 512 to 2047. The
  // blocks stay 512 bytes long even when the file's sectors are 4096.
  sign9_ = Crc32(header, kHeaderSize);
  uint32_t crc = sign9_;
  for (int i = 0; i < kBlocksAfterHeader; ++i) {
    uint8_t block[kBlockSize];
    if (!ReadAtExact(stream, kHeaderSize + uint64_t{kBlockSize} * i, block, kBlockSize)) return false;
    crc = Crc32(block, kBlockSize, crc);
  }
  sign0_ = crc;
  return true;
}

HRESULT ZMsiFeature::Close() {
  state_ = State::kNotOpen;
  sign0_ = kAbsentSignValue;
  sign9_ = kAbsentSignValue;
  return S_OK;
}

HRESULT ZMsiFeature::GetValue(uint32_t valueKind, uint32_t* value) {
  if (!BeginGetValue(value)) return E_INVALIDARG;
  if (state_ == State::kNotOpen) return E_UNEXPECTED;
  if (state_ == State::kOpenFailed) {
    if (valueKind == kValueKindFormatCode) *value = 0;
    return E_FAIL;
  }
  uint32_t result = kAbsentSignValue;
  if (valueKind == 0) result = sign0_;
  if (valueKind == 9) result = sign9_;
  if (valueKind == kValueKindFormatCode) result = kFormatMsi;
  // Kinds other than 0, 9 and the format code end here, and so does a CRC that happens to equal
  // kAbsentSignValue.
  if (result == kAbsentSignValue) return E_FAIL;
  *value = result;
  return S_OK;
}
