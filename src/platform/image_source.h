// The bytes of an image under analysis, by file offset: a file on disk, or bytes in memory
// (fuzzing, tests). Reads are positioned and fail unless they lie wholly inside the image, so a
// file that shrinks underneath gives an error instead of short data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/unique_fd.h"
#include "platform/wide_string.h"

class ZImageSource {
 public:
  virtual uint64_t Size() const = 0;
  virtual bool ReadAt(uint64_t offset, void* out, size_t length) = 0;

  // length bytes at offset into out; false when they are not all there.
  bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out);

 protected:
  ~ZImageSource() = default;
};

class ZFileImageSource final : public ZImageSource {
 public:
  ZFileImageSource() = default;

  // 0 on success, else the errno of the failed open (see OpenFileForReading).
  int Open(WStringView path);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, void* out, size_t length) override;

 private:
  ZUniqueFd file_;
  uint64_t size_ = 0;
};

class ZMemoryImageSource final : public ZImageSource {
 public:
  explicit ZMemoryImageSource(ByteView bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t length) override { return bytes_.ReadBytes(offset, out, length); }

 private:
  ByteView bytes_;
};
