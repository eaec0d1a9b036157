// A logic-database object over two files of a test folder, and direct looks into them through a
// second connection.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "storage/database_key.h"
#include "storage/logic_data_mgt.h"
#include "storage/sqlite_db.h"
#include "support/temp_dir.h"

class LogicDbTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, Open(mgt_)); }
  void TearDown() override { mgt_.Close(); }

  HRESULT Open(ZQBWLogicDataMgt& mgt) {
    return mgt.SetParams(kDefaultFileQueueExpiry, kDefaultMd5QueueExpiry, Utf8ToWide(uploadPath_).c_str(),
                         Utf8ToWide(basePath_).c_str());
  }

  // One cell of a statement run on its own connection, "" without a row, "error" on failure.
  static std::string Cell(const std::string& path, const std::string& sql) {
    ZSqliteDB db;
    ZSqliteQuery* query = nullptr;
    if (db.Open(path.c_str(), -1, DatabaseKey().c_str()) != 0 || db.Query(sql.c_str(), &query) != 0) return "error";
    ZSqliteQueryPtr owned(query);
    return owned->GetRowCount() ? owned->GetText(0, 0) : "";
  }
  static void Run(const std::string& path, const std::string& sql) {
    ZSqliteDB db;
    ASSERT_EQ(0, db.Open(path.c_str(), -1, DatabaseKey().c_str()));
    ASSERT_EQ(0, db.ExecLocked(sql.c_str(), nullptr)) << sql;
  }
  std::string UploadCell(const std::string& sql) const { return Cell(uploadPath_, sql); }
  std::string BaseCell(const std::string& sql) const { return Cell(basePath_, sql); }

  TempDir dir_;
  std::string uploadPath_ = dir_.File("zqbwfile.dat");
  std::string basePath_ = dir_.File("zqbwbase.dat");
  ZQBWLogicDataMgt mgt_;
};

// A file record of the channel with a digest made from seed.
inline UploadRecord FileRecord(uint32_t status, int seed, const char* ticket = "ticket", uint32_t maxCount = 20) {
  UploadRecord record(u"/host/file" + Utf8ToWide(std::to_string(seed)), u"File" + Utf8ToWide(std::to_string(seed)),
                      GetUnixTime() - seed, status, 0);
  uint8_t digest[16] = {};
  digest[0] = static_cast<uint8_t>(seed);
  digest[15] = static_cast<uint8_t>(seed >> 8);
  record.SetMd5(digest);
  record.ticket = ticket;
  record.maxCount = maxCount;
  return record;
}
