// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of NUL-terminated byte strings,
// held inline when the text fits and on the heap otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_reader.h"

// Characters of the Base64 text of len bytes, without the NUL.
constexpr size_t Base64EncodedLength(size_t len) { return (len + 2) / 3 * 4; }
// Writes Base64EncodedLength(len) characters and a NUL to out.
void Base64EncodeTo(const uint8_t* data, size_t len, char* out);
// Decodes Base64 text as the servers send it: every character outside the alphabet ('=' and line
// breaks included) is skipped and a NUL byte ends the text. False when the characters do not make
// whole bytes (a single character left over); out then holds nothing.
bool Base64DecodeLenient(ByteView text, std::vector<uint8_t>& out);

// Strict decoding of standard Base64: only the alphabet, "=" padding that completes the last
// group, and line breaks (CR, LF) between characters. Anything else (a space, an HTML page, a
// character past the padding, a group cut short) is refused: false, out empty. An empty text
// decodes to nothing and succeeds.
bool Base64DecodeStrict(ByteView text, std::string& out);

template <size_t InlineSize>
class ZBase64Holder {
 public:
  // The text's bytes up to its NUL; a NULL text gives an empty text.
  explicit ZBase64Holder(const char* text);
  ZBase64Holder(const ZBase64Holder&) = delete;
  ZBase64Holder& operator=(const ZBase64Holder&) = delete;

  const char* c_str() const { return heap_ ? heap_.get() : inline_; }
  size_t size() const { return size_; }
  bool onHeap() const { return heap_ != nullptr; }

 private:
  char inline_[InlineSize];
  std::unique_ptr<char[]> heap_;
  size_t size_ = 0;
};

using ZBase64Text = ZBase64Holder<256>;
using ZBase64Buffer = ZBase64Holder<1024>;

extern template class ZBase64Holder<256>;
extern template class ZBase64Holder<1024>;
