// The one way to read outside bytes: a view of (data, size) whose reads fail instead of running
// past the end. Offsets are 64-bit and every sum is checked, so a header's offset or size cannot
// wrap around into memory outside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

class ByteView {
 public:
  ByteView() = default;
  ByteView(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  explicit ByteView(const std::vector<uint8_t>& bytes) : ByteView(bytes.data(), bytes.size()) {}

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // True when [offset, offset + length) lies wholly inside the view.
  bool Contains(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  bool ReadU8(uint64_t offset, uint8_t& out) const { return ReadLe(offset, out); }
  bool ReadU16(uint64_t offset, uint16_t& out) const { return ReadLe(offset, out); }
  bool ReadU32(uint64_t offset, uint32_t& out) const { return ReadLe(offset, out); }
  bool ReadU64(uint64_t offset, uint64_t& out) const { return ReadLe(offset, out); }
  bool ReadBytes(uint64_t offset, void* out, uint64_t length) const {
    if (!Contains(offset, length)) return false;
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
  }

  // The sub-range, or nothing when it does not lie inside the view.
  std::optional<ByteView> Sub(uint64_t offset, uint64_t length) const {
    if (!Contains(offset, length)) return std::nullopt;
    return ByteView(data_ + offset, static_cast<size_t>(length));
  }
  // The rest of the view from offset (empty when offset is past the end).
  ByteView From(uint64_t offset) const {
    if (offset >= size_) return ByteView();
    return ByteView(data_ + offset, size_ - static_cast<size_t>(offset));
  }

 private:
  template <typename T>
  bool ReadLe(uint64_t offset, T& out) const {
    if (!Contains(offset, sizeof(T))) return false;
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(data_[offset + i]) << (8 * i));
    out = value;
    return true;
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A cursor over a ByteView: sequential little-endian reads that remember the first failure, so a
// parser can read a list of fields and test once. After a failure every read yields 0.
class ByteCursor {
 public:
  explicit ByteCursor(ByteView view, uint64_t offset = 0) : view_(view), offset_(offset) {}

  uint8_t U8() { return Next<uint8_t>(); }
  uint16_t U16() { return Next<uint16_t>(); }
  uint32_t U32() { return Next<uint32_t>(); }
  uint64_t U64() { return Next<uint64_t>(); }
  bool Bytes(void* out, uint64_t length) {
    if (failed_ || !view_.ReadBytes(offset_, out, length)) return Fail();
    offset_ += length;
    return true;
  }
  bool Skip(uint64_t length) {
    if (failed_ || !view_.Contains(offset_, length)) return Fail();
    offset_ += length;
    return true;
  }

  bool ok() const { return !failed_; }
  uint64_t offset() const { return offset_; }
  // Where the first failed read started; meaningful only when !ok().
  uint64_t failed_at() const { return failed_at_; }
  uint64_t remaining() const { return offset_ <= view_.size() ? view_.size() - offset_ : 0; }

 private:
  template <typename T>
  T Next() {
    T value = 0;
    if (failed_) return 0;
    if (!ReadInto(value)) {
      Fail();
      return 0;
    }
    offset_ += sizeof(T);
    return value;
  }
  bool ReadInto(uint8_t& v) { return view_.ReadU8(offset_, v); }
  bool ReadInto(uint16_t& v) { return view_.ReadU16(offset_, v); }
  bool ReadInto(uint32_t& v) { return view_.ReadU32(offset_, v); }
  bool ReadInto(uint64_t& v) { return view_.ReadU64(offset_, v); }
  bool Fail() {
    if (!failed_) failed_at_ = offset_;
    failed_ = true;
    return false;
  }

  ByteView view_;
  uint64_t offset_;
  uint64_t failed_at_ = 0;
  bool failed_ = false;
};

// Little-endian writers for records built in memory (sign files, wire records).
inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void StoreU32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
