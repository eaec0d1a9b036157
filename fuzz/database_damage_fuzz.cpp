// Arbitrary bytes as the start of a database file SQLite refused: the damage rule reads only
// inside them, and a plain SQLite header is never judged damaged.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "storage/database_damage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the refusal, the second the file's length beyond these bytes.
  const int results[] = {SQLITE_NOTADB, SQLITE_CORRUPT, SQLITE_FULL, SQLITE_CANTOPEN};
  const int result = results[data[0] % 4];
  const uint64_t fileSize = size - 2 + static_cast<uint64_t>(data[1]) * 512;
  const ByteView page(data + 2, size - 2);
  const bool damaged = IsDamagedDatabaseImage(result, fileSize, page);
  if (result != SQLITE_NOTADB && result != SQLITE_CORRUPT && damaged) std::abort();
  if (result == SQLITE_NOTADB && page.size() >= 16 && std::memcmp(page.data(), "SQLite format 3", 16) == 0 && damaged) {
    std::abort();
  }
  return 0;
}
