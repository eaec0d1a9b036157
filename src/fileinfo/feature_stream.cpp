#include "fileinfo/feature_stream.h"

#include <algorithm>
#include <limits>

#include "platform/byte_reader.h"
#include "platform/hresult.h"

namespace {
// ReadAt takes a signed high part.
constexpr uint64_t kLargestStreamOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

uint32_t ReadAtUpTo(IZQFile* stream, uint64_t offset, void* buf, uint32_t length) {
  if (!stream || !buf || length == 0 || offset > kLargestStreamOffset) return 0;
  uint32_t got = 0;
  const HRESULT hr =
      stream->ReadAt(static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), buf, length, &got);
  if (FAILED(hr)) return 0;
  return std::min(got, length);
}

bool ReadAtExact(IZQFile* stream, uint64_t offset, void* buf, uint32_t length) {
  return ReadAtUpTo(stream, offset, buf, length) == length;
}

ZSequentialReader::ZSequentialReader(IZQFile* stream, uint64_t position)
    : stream_(stream), position_(position), buffer_(kBufferSize) {}

bool ZSequentialReader::ReadExact(void* out, uint32_t length) {
  auto* dst = static_cast<uint8_t*>(out);
  while (length > 0) {
    const ByteView buffered(buffer_.data(), bufferLength_);
    if (position_ >= bufferStart_ && position_ - bufferStart_ < bufferLength_) {
      const uint64_t at = position_ - bufferStart_;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, bufferLength_ - at));
      if (!buffered.ReadBytes(at, dst, n)) return false;
      dst += n;
      length -= n;
      position_ += n;
      continue;
    }
    if (length >= kBufferSize) {
      const uint32_t got = ReadAtUpTo(stream_, position_, dst, length);
      position_ += got;
      return got == length;
    }
    bufferStart_ = position_;
    bufferLength_ = ReadAtUpTo(stream_, position_, buffer_.data(), kBufferSize);
    if (bufferLength_ == 0) return false;
  }
  return true;
}

void ZSequentialReader::Skip(uint64_t length) {
  position_ = length > std::numeric_limits<uint64_t>::max() - position_ ? std::numeric_limits<uint64_t>::max()
                                                                        : position_ + length;
}
