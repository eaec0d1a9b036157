/*
 * Tells a damaged database file from one that is merely unreadable with our key, using SQLite's
 * result code and, for SQLITE_NOTADB, the file's length and first 1024 bytes. The path version
 * gathers these and leaves the verdict to the image version. A SQLITE_NOTADB file that cannot be
 * opened or read counts as not damaged.
 */
#include "storage/database_damage.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/byte_reader.h"

namespace {

constexpr size_t kMinPageSize = 512;  // every SQLCipher page size is a multiple of it
constexpr size_t kFirstPageSize = 1024;
// The first byte is free and the other 15 must equal it: 15 x 8 = 120 bits.
constexpr size_t kBlankRun = 16;  // 2^-120 for random bytes at any one place
constexpr char kPlainHeader[] = "SQLite format 3";

bool HasBlankRun(ByteView page) {
  size_t run = 0;
  uint8_t previous = 0, byte = 0;
  for (size_t i = 0; page.ReadU8(i, byte); ++i, previous = byte) {
    run = i > 0 && byte == previous ? run + 1 : 1;
    if (run >= kBlankRun) return true;
  }
  return false;
}

bool HasPlainHeader(ByteView page) {
  char header[sizeof kPlainHeader] = {};
  return page.ReadBytes(0, header, sizeof header) && std::memcmp(header, kPlainHeader, sizeof header) == 0;
}

}  // namespace

bool IsDamagedDatabaseImage(int result, uint64_t fileSize, ByteView firstPage) {
  if (result == SQLITE_CORRUPT) return true;
  if (result != SQLITE_NOTADB || HasPlainHeader(firstPage)) return false;
  // A length of 1500 leaves 476 over 512, so that file is damaged whatever its bytes.
  return fileSize % kMinPageSize != 0 ||
         HasBlankRun(firstPage.Sub(0, std::min<uint64_t>(firstPage.size(), kFirstPageSize)).value_or(ByteView()));
}

bool IsDamagedDatabase(int result, const std::string& path) {
  if (result != SQLITE_NOTADB) return IsDamagedDatabaseImage(result, 0, ByteView());
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto size = static_cast<uint64_t>(in.tellg());
  std::vector<uint8_t> page(static_cast<size_t>(std::min<uint64_t>(size, kFirstPageSize)));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()))) return false;
  return IsDamagedDatabaseImage(result, size, ByteView(page));
}
