/*
 * Builds the body parts of a POST and hands out their bytes in pieces from a read position that
 * Read advances and Rewind sets back. Field, buffer and raw parts hold all their bytes in memory;
 * a file part holds only its header and reads the rest through its descriptor. Multipart parts
 * open with the delimiter line and end with a line break, so the next delimiter starts on its own
 * line. No part writes the closing line.
 */
#include "net/post_part.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/file_api.h"

namespace {

// The delimiter line is two dashes followed by this word, so a text without the word cannot
// contain a delimiter.
constexpr std::string_view kBoundaryWord = "-TandemFoxglow-";
constexpr std::string_view kPartEnd = "\r\n";

std::string FieldText(std::string_view name, std::string_view value) {
  std::string text(kMultipartDelimiterLine);
  text.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  text.append(value).append(kPartEnd);
  return text;
}

std::string FileHeader(std::string_view fileName) {
  std::string text(kMultipartDelimiterLine);
  text.append("Content-Disposition: form-data; name=\"file\"; filename=\"").append(fileName).append("\"\r\n");
  text.append("Content-Type: application/octet-stream\r\n\r\n");
  return text;
}

std::string BufferText(std::string_view fileName, const void* data, uint32_t length) {
  std::string text = FileHeader(fileName);
  if (length) text.append(static_cast<const char*>(data), length);
  text.append(kPartEnd);
  return text;
}

// Copies what is left of text from offset into out; answers the bytes copied.
uint32_t CopyFrom(std::string_view text, uint32_t offset, uint8_t* out, uint32_t room) {
  // Without this test an offset past the end would wrap the unsigned subtraction below to a huge
  // count.
  if (offset >= text.size()) return 0;
  const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(text.size() - offset));
  std::memcpy(out, text.data() + offset, n);
  return n;
}

}  // namespace

uint32_t ZPostMemoryPart::Read(uint8_t* buffer, uint32_t length) {
  const uint32_t n = CopyFrom(bytes_, position_, buffer, length);
  position_ += n;
  return n;
}

bool ZPostMemoryPart::Rewind() {
  position_ = 0;
  return true;
}

ZPostFieldPart::ZPostFieldPart(std::string_view name, std::string_view value)
    : ZPostMemoryPart(FieldText(name, value)) {}

ZPostBufferPart::ZPostBufferPart(std::string_view fileName, const void* data, uint32_t length)
    : ZPostMemoryPart(BufferText(fileName, data, length)) {}

ZPostRawPart::ZPostRawPart(const void* data, uint32_t length)
    : ZPostMemoryPart(std::string(static_cast<const char*>(data), length)) {}

ZPostFilePart::ZPostFilePart(std::string header, ZUniqueFd file, uint32_t fileSize)
    : header_(std::move(header)), file_(std::move(file)), fileSize_(fileSize) {}

int ZPostFilePart::Open(const std::string& path, const std::string& fileName, std::unique_ptr<ZPostPart>& out) {
  ZUniqueFd file;
  struct stat st {};
  if (const int error = OpenFileForReading(path, file, &st)) return error;
  std::string header = FileHeader(fileName);
  // The announced body size is 32 bits; a file that does not fit is refused instead of cut.
  const uint64_t partSize = header.size() + static_cast<uint64_t>(st.st_size) + kPartEnd.size();
  // The sum includes the header and the end line, so the 32-bit casts here and in GetSize lose
  // nothing.
  if (partSize > std::numeric_limits<uint32_t>::max()) return EFBIG;
  out.reset(new ZPostFilePart(std::move(header), std::move(file), static_cast<uint32_t>(st.st_size)));
  return 0;
}

uint32_t ZPostFilePart::GetSize() const { return static_cast<uint32_t>(header_.size() + fileSize_ + kPartEnd.size()); }

bool ZPostFilePart::Rewind() {
  // read() follows the descriptor's own offset, so it and position_ must go back together; if the
  // seek fails, position_ stays as it was.
  if (!file_.valid() || ::lseek(file_.get(), 0, SEEK_SET) != 0) return false;
  position_ = 0;
  return true;
}

// One call may cross from header to data to end line. With a 100-byte header, 10 data bytes and
// room for 105, the first call gives 100 + 5, the second 5 + 2, the third 0.
uint32_t ZPostFilePart::Read(uint8_t* buffer, uint32_t length) {
  const uint32_t headerSize = static_cast<uint32_t>(header_.size());
  const uint32_t dataEnd = headerSize + fileSize_;
  uint32_t copied = CopyFrom(header_, position_, buffer, length);
  position_ += copied;
  while (position_ >= headerSize && position_ < dataEnd && copied < length) {
    // Stops at the size taken in Open, so bytes appended to the file later are not sent.
    const uint32_t want = std::min(length - copied, dataEnd - position_);
    const ssize_t got = ::read(file_.get(), buffer + copied, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Jumping to dataEnd still lets the end line go out below. If 6 of 10 bytes were read, the
      // part delivers 4 bytes less than GetSize announced.
      position_ = dataEnd;  // the file shrank or failed: the part ends short
      break;
    }
    copied += static_cast<uint32_t>(got);
    position_ += static_cast<uint32_t>(got);
  }
  if (position_ >= dataEnd && copied < length) {
    const uint32_t n = CopyFrom(kPartEnd, position_ - dataEnd, buffer + copied, length - copied);
    copied += n;
    position_ += n;
  }
  return copied;
}

// A quote would close the quoted name and a CR or LF would end the header line.
bool IsSafeMultipartName(std::string_view text) {
  return text.find_first_of("\"\r\n") == std::string_view::npos && IsSafeMultipartValue(text);
}

bool IsSafeMultipartValue(std::string_view text) { return text.find(kBoundaryWord) == std::string_view::npos; }
