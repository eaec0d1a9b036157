/*
 * Classifies a file from its first 20 bytes. The checksum over the three leading UIDs has to match
 * before the UIDs are compared with the known values; then the first UID, the third UID and a tag
 * are tested in that order, and the first match decides.
 */
#include "fileinfo/symbian_probe.h"

#include "fileinfo/feature_stream.h"
#include "fileinfo/file_type_codes.h"

namespace {

constexpr uint16_t kCcittPolynomial = 0x1021;
constexpr uint32_t kHeaderSize = 20;
constexpr uint32_t kUidBytes = 12;
constexpr uint32_t kUidStore = 0x10000037;
constexpr uint32_t kUidExecutable = 0x10000079;
constexpr uint32_t kUidExecutableAlt = 0x1000007A;
constexpr uint32_t kUidInstall9 = 0x10201A7A;
constexpr uint32_t kUid3Install = 0x10000419;
constexpr char kEpocTag[4] = {'E', 'P', 'O', 'C'};

// The checksum word: the CRC of the odd UID bytes in the high half, of the even ones in the low.
uint32_t UidChecksum(ByteView header) {
  uint16_t even = 0, odd = 0;
  for (uint32_t i = 0; i < kUidBytes; ++i) {
    uint8_t byte = 0;
    header.ReadU8(i, byte);
    if (i % 2 == 0) {
      even = Crc16CcittUpdate(even, byte);
    } else {
      odd = Crc16CcittUpdate(odd, byte);
    }
  }
  // Widened before the shift, since a 16-bit value promotes to int and could reach its sign bit.
  return (uint32_t{odd} << 16) | even;
}

}  // namespace

uint16_t Crc16CcittUpdate(uint16_t crc, uint8_t byte) {
  // The byte enters at the top: from crc 0, byte 0x01 gives 0x0100, seven shifts reach 0x8000 and
  // the eighth folds in the polynomial, leaving 0x1021.
  crc = static_cast<uint16_t>(crc ^ (uint16_t{byte} << 8));
  for (int bit = 0; bit < 8; ++bit)
    crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ kCcittPolynomial : crc << 1);
  return crc;
}

uint32_t ProbeSymbian(ByteView firstBytes) {
  const auto header = firstBytes.Sub(0, kHeaderSize);
  if (!header) return kFormatNotRecognised;
  uint32_t uid1 = 0, uid3 = 0, checksum = 0;
  header->ReadU32(0, uid1);
  header->ReadU32(8, uid3);
  header->ReadU32(12, checksum);
  // Twelve zero bytes have checksum 0, so a zero-filled header passes here and is refused by the
  // comparisons below.
  if (checksum != UidChecksum(*header)) return kFormatNotRecognised;
  if (uid1 == kUidStore) return kFormatSymbianStore;
  if (uid1 == kUidExecutable || uid1 == kUidExecutableAlt) return kFormatSymbianExecutable;
  if (uid1 == kUidInstall9) return kFormatSymbian9Install;
  if (uid3 == kUid3Install) return kFormatSymbianInstall;
  if (HasBytesAt(*header, 16, kEpocTag, sizeof kEpocTag)) return kFormatSymbianExecutable;
  return kFormatNotRecognised;
}
