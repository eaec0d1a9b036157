// Reading a file under analysis through its IZQFile: positional reads that say how many bytes
// came, and a buffered sequential reader for the directory walks of the archive features.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"
#include "zqbw/izqfile.h"

// True when the view holds exactly these bytes at offset.
bool HasBytesAt(ByteView view, uint64_t offset, const void* expected, uint32_t length);
inline bool StartsWith(ByteView view, const char* text, uint32_t length) { return HasBytesAt(view, 0, text, length); }

// Bytes read at offset into buf (0 when the stream fails or the offset is out of its range).
uint32_t ReadAtUpTo(IZQFile* stream, uint64_t offset, void* buf, uint32_t length);
// True when all length bytes were read at offset.
bool ReadAtExact(IZQFile* stream, uint64_t offset, void* buf, uint32_t length);

// Sequential reads from a 64-bit position. Skips saturate instead of wrapping, so no header value
// can send a walk back to an earlier place in the file.
class ZSequentialReader {
 public:
  ZSequentialReader(IZQFile* stream, uint64_t position);

  // False on a short read (end of file or a failing stream).
  bool ReadExact(void* out, uint32_t length);
  void Skip(uint64_t length);
  void SeekTo(uint64_t position);
  uint64_t position() const { return position_; }

 private:
  static constexpr uint32_t kBufferSize = 8192;
  // After a jump the next read is usually one small header, so less is read ahead.
  static constexpr uint32_t kReadAheadAfterJump = 512;

  void NoteJump();

  IZQFile* stream_;
  uint64_t position_;
  std::vector<uint8_t> buffer_;
  uint64_t bufferStart_ = 0;
  uint32_t bufferLength_ = 0;
  bool jumped_ = true;
};
