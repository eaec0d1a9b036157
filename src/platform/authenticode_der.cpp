/*
 * Decodes DER elements as views into the caller's bytes and uses them to get the digest and its
 * algorithm out of indirect data. ReadDerElement does the bounds checks, DerReader calls it at a
 * running offset, and ParseIndirectData opens one reader per nested SEQUENCE. Contents are not
 * copied, so results are valid only while the input bytes are.
 */
#include "platform/authenticode_der.h"

#include <openssl/objects.h>

#include <memory>

bool ReadDerElement(ByteView view, uint64_t offset, DerElement& out) {
  ByteCursor cursor(view, offset);
  const uint8_t tag = cursor.U8();
  const uint8_t first = cursor.U8();
  if (!cursor.ok() || (tag & 0x1F) == 0x1F) return false;
  uint64_t length = first;
  // A clear top bit means the byte is the length itself. Otherwise it counts the length bytes that
  // follow, high byte first: 30 82 01 0A has count 2 and length 0x010A = 266, so whole covers 4 +
  // 266 = 270 bytes.
  if (first & 0x80) {
    const unsigned count = first & 0x7F;
    if (count == 0 || count > 4) return false;  // indefinite or absurd lengths
    length = 0;
    for (unsigned i = 0; i < count; ++i) length = (length << 8) | cursor.U8();
    if (!cursor.ok()) return false;
  }
  const uint64_t header = cursor.offset() - offset;
  const auto content = view.Sub(cursor.offset(), length);
  if (!content) return false;
  out.tag = tag;
  out.content = *content;
  // Dereferenced without a test because the content, which ends at the same byte, was just found
  // to fit. With at most four length bytes the sum cannot overflow 64 bits.
  out.whole = *view.Sub(offset, header + length);
  return true;
}

bool DerReader::Next(DerElement& out) {
  if (!ok_ || AtEnd()) return false;
  if (!ReadDerElement(content_, offset_, out)) {
    ok_ = false;
    return false;
  }
  // An element has at least two header bytes, so each success moves forward and a loop over Next
  // ends.
  offset_ += out.whole.size();
  return true;
}

bool DerReader::NextIf(uint8_t tag, DerElement& out) {
  DerElement element;
  // Reads into a local element so that out stays untouched on a mismatch. Unlike in Next, a
  // malformed element leaves ok_ set, so false here does not tell the two cases apart.
  if (!ok_ || AtEnd() || !ReadDerElement(content_, offset_, element) || element.tag != tag) return false;
  out = element;
  offset_ += element.whole.size();
  return true;
}

namespace {

// The NID of a DER object identifier (whole element).
int NidOfOid(const DerElement& oid) {
  // The decoder advances the pointer it is given, hence the local copy.
  const unsigned char* at = oid.whole.data();
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(
      d2i_ASN1_OBJECT(nullptr, &at, static_cast<long>(oid.whole.size())), ASN1_OBJECT_free);
  return object ? OBJ_obj2nid(object.get()) : NID_undef;
}

}  // namespace

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//   messageDigest DigestInfo }; DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
bool ParseIndirectData(ByteView indirectData, IndirectDataDigest& out) {
  DerElement outer, data, digestInfo, algorithm, oid, digest;
  if (!ReadDerElement(indirectData, 0, outer) || outer.tag != kDerSequence) return false;
  DerReader fields(outer.content);
  // data is read only to step over it; the digest lies in the second SEQUENCE.
  if (!fields.NextIf(kDerSequence, data) || !fields.NextIf(kDerSequence, digestInfo)) return false;
  DerReader info(digestInfo.content);
  if (!info.NextIf(kDerSequence, algorithm) || !info.NextIf(kDerOctetString, digest)) return false;
  DerReader algorithmFields(algorithm.content);
  if (!algorithmFields.NextIf(kDerOid, oid)) return false;
  // out is filled before the algorithm is judged, so it must not be used after a false result.
  out.nid = NidOfOid(oid);
  out.digest = digest.content;
  return out.nid != NID_undef;
}
