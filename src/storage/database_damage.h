// Whether a database that SQLite refused is damaged (and may be made anew) or is intact but not
// readable by us: keyed with another key, a plain unencrypted database, or out of reach (missing
// library, full disk, locked or read-only file). Only damaged files are ever deleted.
#pragma once

#include <cstdint>
#include <string>

#include "platform/byte_reader.h"

// SQLITE_CORRUPT is damage. SQLITE_NOTADB (what SQLCipher says for a wrong key too) is damage only
// when the file cannot be a keyed database at all: its length is not a whole number of pages, or
// its first page holds a run of identical bytes that no encrypted page has (a zero-filled or blank
// file). A plain SQLite file is never damage. Every other result is not.
bool IsDamagedDatabase(int result, const std::string& path);
// The same rule over the file's length and its first bytes (up to one page).
bool IsDamagedDatabaseImage(int result, uint64_t fileSize, ByteView firstPage);
