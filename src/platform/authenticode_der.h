// A small DER reader over ByteView for the Authenticode structures libcrypto leaves undecoded
// (SpcIndirectDataContent, certificate trust lists). Definite lengths and one-byte tags only, as DER
// requires; anything else fails.
#pragma once

#include <cstdint>

#include "platform/byte_reader.h"

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerOid = 0x06;
constexpr uint8_t kDerUtcTime = 0x17;
constexpr uint8_t kDerGeneralizedTime = 0x18;
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;

struct DerElement {
  uint8_t tag = 0;
  ByteView whole;    // tag, length and contents
  ByteView content;  // contents octets only
};

// Reads the element that starts at offset; false when it is malformed or runs past the view.
bool ReadDerElement(ByteView view, uint64_t offset, DerElement& out);

// Walks the elements of a constructed element's contents, one after the other.
class DerReader {
 public:
  explicit DerReader(ByteView content) : content_(content) {}

  // The next element; false at the end or on a malformed element (then ok() is false).
  bool Next(DerElement& out);
  // The next element when it has the tag; leaves the position alone otherwise.
  bool NextIf(uint8_t tag, DerElement& out);
  bool ok() const { return ok_; }
  bool AtEnd() const { return offset_ >= content_.size(); }

 private:
  ByteView content_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

// The digest an SpcIndirectDataContent (a SEQUENCE, whole) signs: the libcrypto NID of its
// algorithm and a view of the digest bytes.
struct IndirectDataDigest {
  int nid = 0;
  ByteView digest;
};
bool ParseIndirectData(ByteView indirectData, IndirectDataDigest& out);
