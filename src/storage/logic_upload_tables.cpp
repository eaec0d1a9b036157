// The upload database's operations: queued sample files, queued MD5 queries and answered contents.
#include "platform/clock.h"
#include "platform/logger.h"
#include "storage/logic_data_mgt.h"
#include "storage/sample_copy.h"
#include "storage/upload_names.h"

namespace {

// Filled with the step that failed and the message SQLite gave for it. The transactional
// operations here share it.
constexpr char kTransactionError[] = "ZQBWLogicDataMgt::[%s] error :%s";

std::string Utf8(const WCHAR* text) { return WideToUtf8(WideFrom(text)); }

// Copies at most 32 characters and always terminates, so the text fits the 33-byte key fields of a
// record. A 40-character text is cut to its first 32; a shorter one is copied whole.
void CopyKey(const char* text, char (&key)[33]) { std::snprintf(key, sizeof key, "%.32s", text); }

}  // namespace

// Two conditions guard the file: the row's filetype must carry the scrambled-copy bit, and
// DeleteSampleCopy then checks the path itself. A row without the bit names a file that is not the
// engine's, which stays.
void ZQBWLogicDataMgt::DeleteRowCopy(const char* filename, int64_t filetype) {
  if (filetype & kUploadFileScrambledCopy) DeleteSampleCopy(Utf8ToWide(filename));
}

// Runs plain because the caller's transaction already holds the connection's mutex. The filesize
// column is written as 0 whatever the file's size, and max_count is the number of attempts that
// GetData later counts down.
bool ZQBWLogicDataMgt::InsertFileRecord(const UploadRecord& record, const std::string& channel) {
  return ExecuteSQL(uploadDb_, true, LOG_ERROR,
                    "insert into tb_up_file(md5, filename, ticket, tmupload, filesize, status, channel, filetype, "
                    "realname, max_count) values(%Q, %Q, %Q, %lld, 0, %u, %Q, %u, %Q, %u);",
                    record.md5, WideToUtf8(record.filename).c_str(), record.ticket.c_str(),
                    static_cast<long long>(record.tmupload), record.status, channel.c_str(), record.filetype(),
                    WideToUtf8(record.realname).c_str(), record.maxCount);
}

// Applies one record to the table according to its status and reports back through the record. The
// status says what became of it, and done = 1 means that a row for this md5 already stood and was
// kept. Rows are looked up by md5 alone, so a row queued by another channel counts as well. It
// needs the transaction opened by ExcuteSaveData.
void ZQBWLogicDataMgt::SaveFileRecord(UploadRecord& record, const std::string& channel) {
  ZSqliteQueryPtr row;
  // True only when the query worked and found a row; a failed query therefore counts as not found.
  // Each call replaces the contents of row, which deleteRow reads afterwards.
  const auto readRow = [&] {
    return QuerySql(uploadDb_, true, row, "select status, filename, filetype from tb_up_file where md5 = %Q;",
                    record.md5) &&
           row->GetRowCount() > 0;
  };
  // Call it only after readRow returned true: the file name and type come from the buffered
  // result, which is still there once the row itself has been deleted.
  const auto deleteRow = [&] {
    ExecuteSQL(uploadDb_, true, LOG_ERROR, "delete from tb_up_file where md5 = %Q;", record.md5);
    DeleteRowCopy(row->GetText(0, 1), row->GetInt64(0, 2));
  };
  // A failed insert marks just this record; the transaction goes on with the next one.
  const auto insert = [&] {
    if (!InsertFileRecord(record, channel)) record.status = kUploadNotSaved;
  };
  switch (record.status) {
    case kUploadDrop:
      // Only the row goes here. The copy on disk is not touched, unlike in deleteRow.
      ExecuteSQL(uploadDb_, true, LOG_ERROR, "delete from tb_up_file where md5 = %Q;", record.md5);
      break;
    case kUploadDone:
      // The row stays in the table with status 1, so that a later waiting record with the same md5
      // is recognised as done and not queued again. Without a row the update changes nothing.
      ExecuteSQL(uploadDb_, true, LOG_ERROR, "update tb_up_file set status = 1 where md5 = %Q;", record.md5);
      break;
    case kUploadNeedsPermit: {
      // A row still waiting for permission is replaced by the new record, and its scrambled copy
      // goes with it.
      if (readRow() && row->GetUInt64(0, 0) == kUploadNeedsPermit) {
        LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[DeleteForbidUploadFileData] Delete FileMD5:%s",
                 record.md5);
        deleteRow();
      }
      // The second read sees the table after the possible delete. A row found now, normally one
      // with another status, wins over the record, which is then not inserted.
      const bool found = readRow();
      LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[CheckIsInUploadFileList] FileMD5:%s, Result :%d",
               record.md5, found ? 1 : 0);
      if (found) {
        record.done = 1;
      } else {
        insert();
      }
      break;
    }
    case kUploadWaiting: {
      const bool found = readRow();
      const uint64_t rowStatus = found ? row->GetUInt64(0, 0) : 0;
      LogPrint(GetLogger(), LOG_NORMAL, nullptr,
               "ZQBWLogicDataMgt::[CheckCanInsertFileToUpload] FileMD5:%s, Result :%d", record.md5, found ? 1 : 0);
      // A finished or already waiting row wins: the record takes over its status and nothing is
      // written. For example, a waiting record whose md5 has a row with status 1 comes back as
      // done.
      if (found && (rowStatus == kUploadDone || rowStatus == kUploadWaiting)) {
        record.status = static_cast<uint32_t>(rowStatus);
        record.done = 1;
        break;
      }
      // A row in any other state gives way to the new record. It must be deleted before the
      // insert, or two rows could stand for one md5.
      if (found) deleteRow();
      insert();
      break;
    }
    default:
      // A status that the cases above do not handle is turned into a drop without touching the
      // table.
      record.status = kUploadDrop;
      break;
  }
}

// Runs the whole batch in one transaction. S_OK means that the transaction was committed, not that
// each record was stored: a caller must look at the status of each record, since a failed insert
// does not stop the batch. The list keeps its records, and an empty list succeeds without opening
// the databases.
HRESULT ZQBWLogicDataMgt::ExcuteSaveData(UploadRecordList& files, const WCHAR* channel) {
  if (files.empty()) return S_OK;
  if (FAILED(Ready())) return E_FAIL;
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWLogicDataMgt::[ExcuteSaveData]  FileDatas Count:%u",
           static_cast<uint32_t>(files.size()));
  const std::string channelText = Utf8(channel);
  HRESULT result = E_FAIL;
  ZSqliteText error;
  if (uploadDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "BeginTransac", error.str());
  } else {
    for (UploadRecord& record : files) SaveFileRecord(record, channelText);
    if (uploadDb_.Commit(error.put()) == SQLITE_OK) {
      result = S_OK;
    } else {
      LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "CommitTransac", error.str());
    }
  }
  if (FAILED(result)) {
    // Nothing was stored, so a record that still says waiting would claim a queue entry that this
    // call did not make. Records with other statuses are left as they are.
    for (UploadRecord& record : files) {
      if (record.status == kUploadWaiting) record.status = kUploadNotSaved;
    }
  }
  return result;
}

// Works on two tables: tb_up_md5 holds open queries under the record's key, tb_upmd5_success holds
// answered contents under its md5. A dropped record leaves the first table, a done one moves from
// the first to the second, and any other is queued unless its key is there already. When begin or
// commit fails the list is kept, so the caller still has its records.
HRESULT ZQBWLogicDataMgt::ExcuteSaveMd5Data(UploadRecordList& md5s, const WCHAR* channel) {
  if (md5s.empty()) return S_OK;
  if (FAILED(Ready())) return E_FAIL;
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, "ZQBWLogicDataMgt::[ExcuteSaveData]  Md5Datas Count:%u",
           static_cast<uint32_t>(md5s.size()));
  const std::string channelText = Utf8(channel);
  // Taken once, so all contents answered in this batch get the same time stamp.
  const int64_t now = GetUnixTime();
  ZSqliteText error;
  if (uploadDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "BeginTransac", error.str());
    return E_FAIL;
  }
  for (UploadRecord& record : md5s) {
    if (record.status == kUploadDrop) {
      ExecuteSQL(uploadDb_, true, LOG_ERROR, "delete from tb_up_md5 where _key = %Q;", record.key);
    } else if (record.status == kUploadDone) {
      // Replace rather than insert, because the md5 may have been answered before; its time stamp
      // is then renewed.
      ExecuteSQL(uploadDb_, true, LOG_ERROR, "replace into tb_upmd5_success(md5, lastupdate) values(%Q, %lld);",
                 record.md5, static_cast<long long>(now));
      ExecuteSQL(uploadDb_, true, LOG_ERROR, "delete from tb_up_md5 where _key = %Q;", record.key);
    } else {
      ZSqliteQueryPtr row;
      // The lookup uses the key alone, without the channel, so a query queued by another channel
      // also keeps this one out. A failed lookup counts as not found and leads to the insert.
      const bool found = QuerySql(uploadDb_, true, row, "select 1 from tb_up_md5 where _key = %Q;", record.key) &&
                         row->GetRowCount() > 0;
      LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[CheckIsPrepareUpMD5] KEY: %s, Result :%d",
               record.key, found ? 1 : 0);
      if (found) {
        record.done = 1;
        continue;
      }
      ExecuteSQL(uploadDb_, true, LOG_ERROR,
                 "insert into tb_up_md5(_key, filename, tmupload, status, channel, realname, filetype) "
                 "values(%Q, %Q, %lld, %u, %Q, %Q, %u);",
                 record.key, WideToUtf8(record.filename).c_str(), static_cast<long long>(record.tmupload),
                 record.status, channelText.c_str(), WideToUtf8(record.realname).c_str(), record.filetype());
    }
  }
  if (uploadDb_.Commit(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "CommitTransac", error.str());
    return E_FAIL;
  }
  md5s.clear();
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::GetData(UploadRecordList& out, uint32_t limit, uint32_t statusMask, const WCHAR* channel) {
  if (FAILED(Ready())) return E_FAIL;
  // A row matches when its status has no bit outside the mask. With mask 5 (binary 101) the
  // statuses 0, 1, 4 and 5 match, while 7 does not because bit 2 lies outside. The text is logged
  // with its placeholders, so no value reaches the log.
  static const char kSelect[] =
      "select md5, filename, ticket, tmupload, status, filetype, realname, max_count from tb_up_file "
      "where (status & %u) = status and channel = %Q limit %u;";
  ZSqliteQueryPtr rows;
  if (!QuerySql(uploadDb_, false, rows, kSelect, statusMask, Utf8(channel).c_str(), limit)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetData] errorcode :%d", LastResult());
    return E_FAIL;
  }
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] SQL: %s, RowCount: %u", kSelect,
           static_cast<uint32_t>(rows->GetRowCount()));
  // The rows were copied into memory by the query, so updating the table inside the loop does not
  // disturb the iteration, and the md5 pointer stays valid as long as rows does.
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    const char* md5 = rows->GetText(i, 0);
    const uint64_t attempts = rows->GetUInt64(i, 7);
    // The last attempt is still handed out; afterwards the row waits for the host's permission.
    if (attempts < 2) {
      ExecuteSQL(uploadDb_, false, LOG_ERROR, "update tb_up_file set status = 7 where md5 = %Q;", md5);
    } else {
      // With max_count 3 the first call writes 2 and the second writes 1. The third reads 1, which
      // is below 2, and sets status 7 instead. A max_count of 0 takes that path as well.
      ExecuteSQL(uploadDb_, false, LOG_ERROR, "update tb_up_file set max_count = %llu where md5 = %Q;",
                 static_cast<unsigned long long>(attempts - 1), md5);
    }
    // The record carries the status read before the update, so a row on its last attempt is handed
    // out with its old status and not with 7.
    UploadRecord& record =
        out.emplace_back(Utf8ToWide(rows->GetText(i, 1)), Utf8ToWide(rows->GetText(i, 6)), rows->GetInt64(i, 3),
                         static_cast<uint32_t>(rows->GetUInt64(i, 4)), static_cast<uint32_t>(rows->GetUInt64(i, 5)));
    CopyKey(md5, record.md5);
    record.ticket = rows->GetText(i, 2);
  }
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::GetUploadMd5Data(UploadRecordList& out, uint32_t limit, uint32_t statusMask,
                                           const WCHAR* channel) {
  if (FAILED(Ready())) return E_FAIL;
  // The same test as in GetData written the other way round: adding the status to the mask must
  // not set a new bit. Status 4 with mask 6 gives 6 and matches; status 1 gives 7 and does not. No
  // attempts are counted here, so the rows stay as they are.
  static const char kSelect[] =
      "select _key, filename, status, realname, filetype from tb_up_md5 "
      "where channel = %Q and (status | %u) = %u limit %u;";
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadMd5Data] sql: %s", kSelect);
  ZSqliteQueryPtr rows;
  if (!QuerySql(uploadDb_, false, rows, kSelect, Utf8(channel).c_str(), statusMask, statusMask, limit)) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetData] errorcode :%d", LastResult());
    return E_FAIL;
  }
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    // The table's tmupload is not selected, so the record gets 0 for it.
    UploadRecord& record =
        out.emplace_back(Utf8ToWide(rows->GetText(i, 1)), Utf8ToWide(rows->GetText(i, 3)), 0,
                         static_cast<uint32_t>(rows->GetUInt64(i, 2)), static_cast<uint32_t>(rows->GetUInt64(i, 4)));
    CopyKey(rows->GetText(i, 0), record.key);
  }
  return S_OK;
}

// The transaction writes nothing; it holds the mutex once for the whole batch instead of locking
// for each record. A failed lookup leaves the record's status unchanged, as if the content had not
// been answered. If the commit fails the result is E_FAIL, but statuses already set to done stay
// set.
HRESULT ZQBWLogicDataMgt::CheckMd5Uploaded(UploadRecordList& records) {
  if (records.empty()) return S_OK;
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteText error;
  if (uploadDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "BeginTransac", error.str());
    return E_FAIL;
  }
  for (UploadRecord& record : records) {
    if (record.status == kUploadDrop) continue;
    ZSqliteQueryPtr row;
    if (QuerySql(uploadDb_, true, row, "select 1 from tb_upmd5_success where md5 = %Q;", record.md5) &&
        row->GetRowCount() > 0) {
      record.status = kUploadDone;
    }
  }
  if (uploadDb_.Commit(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, kTransactionError, "CommitTransac", error.str());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::GetUploadFileData(UploadRecordList& out, const WCHAR* realName, std::u16string* channelName,
                                            std::u16string* channelKey) {
  if (FAILED(Ready())) return E_FAIL;
  // The stored names are compared with the display form of the argument, not with the argument
  // itself, and the records returned carry that form too.
  const std::string name = WideToUtf8(UploadDisplayName(WideFrom(realName)));
  static const char kFiles[] =
      "select md5, filename, ticket, status, filetype, channel from tb_up_file "
      "where realname = %Q and (status = 4 or status = 7);";
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwfile, sql: %s", kFiles);
  ZSqliteQueryPtr rows;
  if (!QuerySql(uploadDb_, false, rows, kFiles, name.c_str())) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwfile, errorcode :%d",
             LastResult());
    return E_FAIL;
  }
  if (rows->GetRowCount() == 0) {
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwfile, row count is 0");
    // No match is a success: the list, the channel name and the key are left untouched, so a
    // caller has to check whether records were added.
    return S_OK;
  }
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    UploadRecord& record =
        out.emplace_back(Utf8ToWide(rows->GetText(i, 1)), Utf8ToWide(name), 0,
                         static_cast<uint32_t>(rows->GetUInt64(i, 3)), static_cast<uint32_t>(rows->GetUInt64(i, 4)));
    CopyKey(rows->GetText(i, 0), record.md5);
    record.ticket = rows->GetText(i, 2);
  }
  // The channel of the first row stands for all rows, although the query does not filter by
  // channel. Its key is in the base database, hence the second query.
  const std::string channel = rows->GetText(0, 5);
  static const char kKey[] = "select channelKey from tb_channel_info where channelName = %Q;";
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwbase, sql: %s", kKey);
  ZSqliteQueryPtr keys;
  if (!QuerySql(baseDb_, false, keys, kKey, channel.c_str())) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwbase, errorcode :%d",
             LastResult());
    return E_FAIL;
  }
  if (keys->GetRowCount() == 0) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] query zqbwbase, row count is 0");
    // From here back to the second query a failure comes after the records were added, so the list
    // may be filled although the call returns E_FAIL. The channel outputs are written only on
    // success.
    return E_FAIL;
  }
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWLogicDataMgt::[GetUploadFileData] channel: %s", channel.c_str());
  if (channelName) *channelName = Utf8ToWide(channel);
  if (channelKey) *channelKey = Utf8ToWide(keys->GetText(0, 0));
  return S_OK;
}
