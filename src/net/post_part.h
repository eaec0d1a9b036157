// Body parts of a POST: multipart fields and files (streamed from disk or copied from memory) and
// the raw body. Parts stream their bytes through libcurl's read callback, so a large file is never
// held in memory. The boundary and the request header block are fixed texts the servers expect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

constexpr std::string_view kMultipartDelimiterLine = "---TandemFoxglow-\r\n";
constexpr std::string_view kMultipartClosingLine = "---TandemFoxglow---\r\n";
// Sent as one entry of the header list of every POST, multipart or raw; no line end of its own.
constexpr std::string_view kPostHeaderBlock =
    "Content-Type: multipart/form-data; boundary=-TandemFoxglow-\r\nAccept: */*\r\nAccept-Encoding: gzip, "
    "deflate\r\nUser-Agent: Microsoft-ATL-Native/8.00\r\nConnection: keep-alive\r\nAccept-Language: zh-CN";
static_assert(kMultipartDelimiterLine.size() == 19 && kMultipartClosingLine.size() == 21);
static_assert(kPostHeaderBlock.size() == 191);

class ZPostPart {
 public:
  virtual ~ZPostPart() = default;
  // Copies up to length bytes from the read position; 0 when finished.
  virtual uint32_t Read(uint8_t* buffer, uint32_t length) = 0;
  virtual uint32_t GetSize() const = 0;
  virtual bool Rewind() = 0;
  virtual bool IsFinished() const = 0;
};

// A part whose bytes are all in memory.
class ZPostMemoryPart : public ZPostPart {
 public:
  uint32_t Read(uint8_t* buffer, uint32_t length) override;
  uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
  bool Rewind() override;
  bool IsFinished() const override { return position_ >= bytes_.size(); }

 protected:
  explicit ZPostMemoryPart(std::string bytes) : bytes_(std::move(bytes)) {}

 private:
  std::string bytes_;
  uint32_t position_ = 0;
};

// A form field: its header and value as one text.
class ZPostFieldPart final : public ZPostMemoryPart {
 public:
  ZPostFieldPart(std::string_view name, std::string_view value);
};

// A file given as memory: header, a private copy of the data, "\r\n".
class ZPostBufferPart final : public ZPostMemoryPart {
 public:
  ZPostBufferPart(std::string_view fileName, const void* data, uint32_t length);
};

// The raw body: a private copy of the data and nothing else.
class ZPostRawPart final : public ZPostMemoryPart {
 public:
  ZPostRawPart(const void* data, uint32_t length);
};

// A file read from disk while sending: header, the file's bytes, "\r\n". The size is taken when
// the part is made; a file that shrinks afterwards ends the part short (the client then aborts).
class ZPostFilePart final : public ZPostPart {
 public:
  // 0 and the part, or the operating-system error (-1 when there is none).
  static int Open(const std::string& path, const std::string& fileName, std::unique_ptr<ZPostPart>& out);

  uint32_t Read(uint8_t* buffer, uint32_t length) override;
  uint32_t GetSize() const override;
  bool Rewind() override;
  bool IsFinished() const override { return position_ >= GetSize(); }

 private:
  ZPostFilePart(std::string header, ZUniqueFd file, uint32_t fileSize);

  std::string header_;
  ZUniqueFd file_;
  uint32_t fileSize_;
  uint32_t position_ = 0;
};

// Names and file names go inside quotes on a header line; values go between delimiter lines. Texts
// that would end the quote, the line or the part are refused rather than sent.
bool IsSafeMultipartName(std::string_view text);
bool IsSafeMultipartValue(std::string_view text);
