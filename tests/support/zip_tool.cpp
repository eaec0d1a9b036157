/*
 * Writes the inputs into a temporary folder, runs zip there and returns the archive's bytes, so
 * callers never handle a file. The offset functions work on those bytes: the directory walk starts
 * from the end record, and reads outside the buffer throw instead of returning a value. The patch
 * functions then overwrite fields in place at such offsets, without changing the archive's length.
 */
#include "support/zip_tool.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/byte_reader.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void RunIn(const fs::path& folder, const std::vector<std::string>& args) {
  if (RunProgram(args, {}, folder.string()).status != 0) throw std::runtime_error("zip failed");
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  if (!ByteView(bytes).ReadU32(at, v)) throw std::runtime_error("offset outside the archive");
  return v;
}
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t at) {
  uint16_t v = 0;
  if (!ByteView(bytes).ReadU16(at, v)) throw std::runtime_error("offset outside the archive");
  return v;
}

}  // namespace

std::vector<uint8_t> MakeZipWithTool(const std::vector<ZipToolInput>& inputs, time_t mtime) {
  TempDir scratch;
  if (scratch.path().empty()) throw std::runtime_error("mkdtemp failed");
  std::vector<std::string> args = {"zip", "-X", "-q", "-n", ".txt:.dex:.xml:.MF", "archive.zip"};
  for (const ZipToolInput& input : inputs) {
    const fs::path path = fs::path(scratch.path()) / input.name;
    const bool folder = !input.name.empty() && input.name.back() == '/';
    if (folder) {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      // The unnamed stream is destroyed at the end of this statement, which closes the file. A
      // stream still open could flush later and undo the time set below.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(input.content.data()),
                 static_cast<std::streamsize>(input.content.size()));
    }
    // Set explicitly because the process umask would otherwise decide the mode that zip records.
    chmod(path.c_str(), folder ? 0750 : 0640);
    args.push_back(input.name);
  }
  // Times last: writing a file's content changes its folder's time.
  for (const ZipToolInput& input : inputs) {
    const utimbuf times{mtime, mtime};
    utime((fs::path(scratch.path()) / input.name).c_str(), &times);
  }
  RunIn(scratch.path(), args);
  std::ifstream in(scratch.File("archive.zip"), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t ZipEndRecordOffset(const std::vector<uint8_t>& zip) {
  // The size test comes first, since size() - 22 would wrap around for a shorter buffer.
  if (zip.size() < 22 || U32At(zip, zip.size() - 22) != 0x06054B50) throw std::runtime_error("no end record");
  return zip.size() - 22;
}

size_t ZipDirectoryHeaderOffset(const std::vector<uint8_t>& zip, unsigned index) {
  size_t at = U32At(zip, ZipEndRecordOffset(zip) + 16);
  // A header is 46 fixed bytes followed by name, extra field and comment, whose lengths sit at 28,
  // 30 and 32. With a 5-byte name and nothing else, the next header is 51 bytes on. The index is
  // not compared with the entry count.
  for (unsigned i = 0; i < index; ++i) at += 46u + U16At(zip, at + 28) + U16At(zip, at + 30) + U16At(zip, at + 32);
  return at;
}

void PatchU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void PatchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  // Low half first, as ZIP fields are little-endian: 0x06054B50 becomes 50 4B 05 06.
  PatchU16(bytes, at, static_cast<uint16_t>(value));
  PatchU16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
