/*
 * Provides checked positional reads and, on top of them, a buffered forward reader. The reader
 * keeps a logical position apart from the window of file bytes it has buffered; skips and seeks
 * move only the position, and the file is touched when ReadExact next needs bytes outside the
 * window.
 */
#include "fileinfo/feature_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/byte_reader.h"
#include "platform/hresult.h"

namespace {
// ReadAt takes a signed high part.
constexpr uint64_t kLargestStreamOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

bool HasBytesAt(ByteView view, uint64_t offset, const void* expected, uint32_t length) {
  const auto bytes = view.Sub(offset, length);
  return bytes && std::memcmp(bytes->data(), expected, length) == 0;
}

uint32_t ReadAtUpTo(IZQFile* stream, uint64_t offset, void* buf, uint32_t length) {
  if (!stream || !buf || length == 0 || offset > kLargestStreamOffset) return 0;
  uint32_t got = 0;
  const HRESULT hr =
      stream->ReadAt(static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), buf, length, &got);
  if (FAILED(hr)) return 0;
  // Clamped so that a stream reporting more than was asked cannot lead callers past their buffer.
  return std::min(got, length);
}

bool ReadAtExact(IZQFile* stream, uint64_t offset, void* buf, uint32_t length) {
  return ReadAtUpTo(stream, offset, buf, length) == length;
}

ZSequentialReader::ZSequentialReader(IZQFile* stream, uint64_t position)
    : stream_(stream), position_(position), buffer_(kBufferSize) {}

// Each pass either copies what the window holds at the position or refills the window, so a
// request may span several refills. On failure the position stays after the bytes already
// delivered.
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
    // A remainder this large goes straight to the caller's memory, leaving the window as it was.
    if (length >= kBufferSize) {
      const uint32_t got = ReadAtUpTo(stream_, position_, dst, length);
      position_ += got;
      return got == length;
    }
    // The larger of the two, so a 600-byte request after a jump still needs one read, not two.
    const uint32_t readAhead = jumped_ ? std::max(kReadAheadAfterJump, length) : kBufferSize;
    jumped_ = false;
    bufferStart_ = position_;
    bufferLength_ = ReadAtUpTo(stream_, position_, buffer_.data(), readAhead);
    if (bufferLength_ == 0) return false;
  }
  return true;
}

void ZSequentialReader::Skip(uint64_t length) {
  const uint64_t largest = std::numeric_limits<uint64_t>::max();
  // A saturated position lies beyond kLargestStreamOffset, so the next non-empty read fails.
  position_ = length > largest - position_ ? largest : position_ + length;
  NoteJump();
}

void ZSequentialReader::SeekTo(uint64_t position) {
  position_ = position;
  NoteJump();
}

// A move inside the window costs nothing: with bytes 0 to 511 buffered, going to 300 keeps full
// read-ahead, going to 512 shortens the next one.
void ZSequentialReader::NoteJump() {
  if (position_ < bufferStart_ || position_ - bufferStart_ >= bufferLength_) jumped_ = true;
}
