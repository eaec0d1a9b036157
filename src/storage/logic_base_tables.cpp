// The base database's operations: sign ids, dynamic white signs, stamps, counters and channels.
#include <ctime>

#include "common/hex_text.h"
#include "platform/clock.h"
#include "platform/hex_digits.h"
#include "platform/logger.h"
#include "storage/logic_data_mgt.h"

namespace {

// Splits tb_sign_id in two: ids from 2147483648 up (top bit set) are the white ones, lower ids the
// black ones. Ids are written with %u and so stored as non-negative integers, which lets one
// comparison, >= or <, pick a half.
constexpr uint32_t kWhiteSignIdBit = 0x80000000u;

// The local date as year x 10000 + month x 100 + day; 0 when it cannot be had.
uint32_t LocalDayKey(int64_t now) {
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 124, tm_mon 2 and tm_mday 7 give
  // 20240307.
  const std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

}  // namespace

// The list starts with its own length: stored black ids 5 and 9 come back as {2, 5, 9}. With no
// rows the list is empty, without a leading 0. Unlike most methods here it does not open the
// databases on demand but fails while they are closed.
HRESULT ZQBWLogicDataMgt::GetSignIds(bool white, std::vector<uint32_t>* ids) {
  if (!inited_ || !ids) return E_FAIL;
  ids->clear();
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, false, rows, "select signid from tb_sign_id where signid %s %u;", white ? ">=" : "<",
                kWhiteSignIdBit)) {
    // A failed read is only logged: the caller gets S_OK and an empty list, the same as for a
    // table without matching ids.
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetSignIDData] errorcode :%d", LastResult());
    return S_OK;
  }
  if (rows->GetRowCount() == 0) return S_OK;
  ids->push_back(static_cast<uint32_t>(rows->GetRowCount()));
  for (int i = 0; i < rows->GetRowCount(); ++i) ids->push_back(static_cast<uint32_t>(rows->GetUInt64(i, 0)));
  return S_OK;
}

// Reads the row that WriteDefaultRows puts in when the table is empty; no row is a failure here,
// not a pair of zeros. Either pointer may be null when only one time is wanted.
HRESULT ZQBWLogicDataMgt::GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack) {
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, false, rows, "select lastime, lastblacktime from tb_sign_cfg;") || rows->GetRowCount() == 0 ||
      rows->GetColumnCount() != 2) {
    return E_FAIL;
  }
  if (lastWhite) *lastWhite = rows->GetInt64(0, 0);
  if (lastBlack) *lastBlack = rows->GetInt64(0, 1);
  return S_OK;
}

// Deletes one half of the ids and stamps the time of doing so in one transaction, so the ids never
// go without the stamp that GetSignUploadTimes reports, nor the stamp move while the ids stay.
HRESULT ZQBWLogicDataMgt::ClearSignIds(bool white) {
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteText error;
  if (baseDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[BeginTransac] error :%s", error.str());
    return E_FAIL;
  }
  const bool deleted = ExecuteSQL(baseDb_, true, LOG_ERROR, "delete from tb_sign_id where signid %s %u;",
                                  white ? ">=" : "<", kWhiteSignIdBit);
  const bool stamped = ExecuteSQL(baseDb_, true, LOG_ERROR, "update tb_sign_cfg set %s = %lld;",
                                  white ? "lastime" : "lastblacktime", static_cast<long long>(GetUnixTime()));
  // If either statement failed, both are undone. The method then fails even when the rollback
  // itself succeeds, which is why the next test looks at deleted and stamped as well as at result.
  const int result = deleted && stamped ? baseDb_.Commit(error.put()) : baseDb_.Rollback(error.put());
  if (!deleted || !stamped || result != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[CommitTransac||RollbackTransac] error :%s",
             error.str());
    return E_FAIL;
  }
  return S_OK;
}

// Shared body of the three Save methods. insert runs one ExecuteSQL for a record and returns its
// outcome. The caller's vector is emptied only on success, so after a failure the same vector can
// be passed again. An empty vector returns before the databases are opened or a transaction begun.
template <typename Record, typename Insert>
HRESULT ZQBWLogicDataMgt::SaveInTransaction(std::vector<Record>& records, const char* countLine, Insert insert) {
  if (records.empty()) return S_OK;
  if (FAILED(Ready())) return E_FAIL;
  LogPrint(GetLogger(), LOG_IMPORT, nullptr, countLine, static_cast<uint32_t>(records.size()));
  ZSqliteText error;
  if (baseDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[BeginTransac] error :%s", error.str());
    return E_FAIL;
  }
  // A record already stored is refused by its key and skipped; any other failure (a full disk, a
  // damaged file) undoes the whole save, and the records stay for the next one.
  for (const Record& record : records) {
    // LastResult() holds the outcome of this thread's latest statement, so it has to be read right
    // after insert, before another ExecuteSQL or QuerySql replaces it.
    if (!insert(record) && LastResult() != SQLITE_CONSTRAINT) {
      baseDb_.Rollback(nullptr);
      return E_FAIL;
    }
  }
  if (baseDb_.Commit(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[CommitTransac] error :%s", error.str());
    return E_FAIL;
  }
  // Must stay after the commit: until then the rows can still be lost, and the vector is what a
  // retry works from.
  records.clear();
  return S_OK;
}

// signid is the primary key, so saving {7, 7, 8} stores 7 and 8, and the second 7 is skipped
// without failing the save.
HRESULT ZQBWLogicDataMgt::SaveSignIds(std::vector<uint32_t>& ids) {
  return SaveInTransaction(ids, "ZQBWLogicDataMgt::[ExcuteSaveData]  Signid Count:%u", [&](uint32_t id) {
    return ExecuteSQL(baseDb_, true, LOG_ERROR, "insert into tb_sign_id values(%u);", id);
  });
}

HRESULT ZQBWLogicDataMgt::SaveWhiteSignInfo(std::vector<WhiteSignRecord>& signs) {
  return SaveInTransaction(
      signs, "ZQBWLogicDataMgt::[SaveWhiteSignInfo]  Sign Count:%u", [&](const WhiteSignRecord& sign) {
        // The values are matched to columns by position, so their order and number must follow the
        // create statement of tb_white_sign in kBaseSteps. The first column, the key, is the sign
        // id.
        return ExecuteSQL(baseDb_, true, LOG_ERROR, "insert into tb_white_sign values(%u, %u, %u, %u, %u);",
                          sign.signId, sign.pos1, sign.pos2, sign.value1, sign.value2);
      });
}

HRESULT ZQBWLogicDataMgt::SaveZQSWhiteSignInfo(std::vector<ZQSSignRecord>& signs) {
  return SaveInTransaction(
      signs, "ZQBWLogicDataMgt::[SaveZQSWhiteSignInfo]  Sign Count:%u", [&](const ZQSSignRecord& sign) {
        // The sign is the text primary key of its table. Text keys compare case-sensitively, so
        // writing one fixed case is what makes a repeated sign collide with its stored row.
        // ReadZQSWhiteSigns turns the text back into bytes.
        const std::string hex = HexText(sign.sign, sizeof sign.sign, HexCase::kUpper);
        return ExecuteSQL(baseDb_, true, LOG_ERROR, "insert into tb_zqs_dynamic_white_sign values(%Q, %u, %u);",
                          hex.c_str(), sign.signId, sign.level);
      });
}

// The outputs are zeroed before anything can fail, so a caller never reads old values. An empty
// table gives zeros with S_OK; a failed open or query gives zeros with E_FAIL. Either pointer may
// be null.
HRESULT ZQBWLogicDataMgt::GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime) {
  if (falseVersion) *falseVersion = 0;
  if (lastFalseTime) *lastFalseTime = 0;
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, true, rows, "select falseversion, lastfalsetime from tb_false_sign limit 1;")) return E_FAIL;
  if (rows->GetRowCount() == 0) return S_OK;
  if (falseVersion) *falseVersion = static_cast<uint32_t>(rows->GetUInt64(0, 0));
  if (lastFalseTime) *lastFalseTime = static_cast<uint32_t>(rows->GetUInt64(0, 1));
  return S_OK;
}

// Has no where clause because the table holds one row, seeded with id 0 at schema creation. SQLite
// reports success for an update that matches no row, so S_OK means the statement ran, not that a
// row changed.
HRESULT ZQBWLogicDataMgt::SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime) {
  if (FAILED(Ready())) return E_FAIL;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, "update tb_false_sign set falseversion = %u, lastfalsetime = %u;",
                    falseVersion, lastFalseTime)
             ? S_OK
             : E_FAIL;
}

// Clears the time alone; the stored version stays as it is.
HRESULT ZQBWLogicDataMgt::ResetFalseSignTime() {
  if (FAILED(Ready())) return E_FAIL;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, "update tb_false_sign set lastfalsetime = 0;") ? S_OK : E_FAIL;
}

// Follows the rules of GetFalseSignInfo: zeros first, null pointers allowed, S_OK for an empty
// table. The install time is what WriteDefaultRows stored, the base file's creation time or,
// failing that, the time of that first open.
HRESULT ZQBWLogicDataMgt::GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask) {
  if (installTime) *installTime = 0;
  if (lastUploadLogTime) *lastUploadLogTime = 0;
  if (uploadLogMask) *uploadLogMask = 0;
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, true, rows,
                "select installtime, lastuploadlogtime, uploadlogmask from tb_basic_data limit 1;")) {
    return E_FAIL;
  }
  if (rows->GetRowCount() == 0) return S_OK;
  if (installTime) *installTime = rows->GetInt64(0, 0);
  if (lastUploadLogTime) *lastUploadLogTime = rows->GetInt64(0, 1);
  if (uploadLogMask) *uploadLogMask = static_cast<uint32_t>(rows->GetUInt64(0, 2));
  return S_OK;
}

// Leaves installtime untouched, so the value written with the first row stays for the life of the
// file.
HRESULT ZQBWLogicDataMgt::UpdateBasicData(int64_t lastUploadLogTime, uint32_t uploadLogMask) {
  if (FAILED(Ready())) return E_FAIL;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, "update tb_basic_data set lastuploadlogtime = %lld, uploadlogmask = %u;",
                    static_cast<long long>(lastUploadLogTime), uploadLogMask)
             ? S_OK
             : E_FAIL;
}

// Does the change of day as well as the read: the first call on a new local day moves the running
// count into history and starts again from 0. A row with history 100 and now 40 becomes history
// 140 and now 0. Later calls that day match no row in the update and only read.
HRESULT ZQBWLogicDataMgt::GetTodayUploaded(int64_t* bytes) {
  if (FAILED(Ready())) return E_FAIL;
  const uint32_t today = LocalDayKey(GetUnixTime());
  // 0 means the date could not be had. It is also the day a new row starts with, so it must not be
  // used as a real day.
  if (today == 0) return E_FAIL;
  if (!ExecuteSQL(baseDb_, false, LOG_ERROR,
                  "update tb_upload_ctrl set history = history + now, now = 0, today = %u "
                  "where process = %Q and today <> %u;",
                  today, processName_.c_str(), today)) {
    return E_FAIL;
  }
  ZSqliteQueryPtr rows;
  // bytes may be null, for a caller that only wants the change of day done.
  if (QuerySql(baseDb_, true, rows, "select now from tb_upload_ctrl where process = %Q;", processName_.c_str()) &&
      rows->GetRowCount() > 0 && bytes) {
    *bytes = rows->GetInt64(0, 0);
  }
  return S_OK;
}

// Adds to the running count without looking at the day. GetTodayUploaded has to run first on a new
// day, or the bytes added here are moved to history with the day before.
HRESULT ZQBWLogicDataMgt::AddUploaded(int64_t bytes) {
  if (FAILED(Ready())) return E_FAIL;
  if (bytes == 0) return S_OK;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, "update tb_upload_ctrl set now = now + %lld where process = %Q;",
                    static_cast<long long>(bytes), processName_.c_str())
             ? S_OK
             : E_FAIL;
}

namespace {

// The one version stamp of a one-row table.
struct StampColumn {
  // Takes no value, so it is run through a "%s" format.
  const char* select;
  // Is itself the format string and must hold exactly one %u, for the version.
  const char* update;
};
// The schema creation seeds each of these tables with row id 0 and version 0, so the updates have
// a row to change.
constexpr StampColumn kZqgVersion{"select zqgversion from tb_zqg_info limit 1;",
                                  "update tb_zqg_info set zqgversion = %u;"};
constexpr StampColumn kAtVersion{"select atversion from tb_apptype_info limit 1;",
                                 "update tb_apptype_info set atversion = %u;"};

}  // namespace

// Version 0 stands both for "never set" and for a failure; only the return value tells them apart.
HRESULT ZQBWLogicDataMgt::GetZqgVersion(uint32_t* version) {
  if (!version) return E_FAIL;
  *version = 0;
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, true, rows, "%s", kZqgVersion.select)) return E_FAIL;
  if (rows->GetRowCount() > 0) *version = static_cast<uint32_t>(rows->GetUInt64(0, 0));
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::SetZqgVersion(uint32_t version) {
  if (FAILED(Ready())) return E_FAIL;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, kZqgVersion.update, version) ? S_OK : E_FAIL;
}

// Works as GetZqgVersion does, on the other table.
HRESULT ZQBWLogicDataMgt::GetAtVersion(uint32_t* version) {
  if (!version) return E_FAIL;
  *version = 0;
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, true, rows, "%s", kAtVersion.select)) return E_FAIL;
  if (rows->GetRowCount() > 0) *version = static_cast<uint32_t>(rows->GetUInt64(0, 0));
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::SetAtVersion(uint32_t version) {
  if (FAILED(Ready())) return E_FAIL;
  return ExecuteSQL(baseDb_, false, LOG_ERROR, kAtVersion.update, version) ? S_OK : E_FAIL;
}

// Writes the changed channels one by one, outside a transaction: when one fails the rest are still
// tried, those written stay, and the result is E_FAIL. The map is const, so the changed marks are
// left for the caller to reset.
HRESULT ZQBWLogicDataMgt::SaveChannelInfo(const ZQBWChannelMap& channels) {
  if (FAILED(Ready())) return E_FAIL;
  HRESULT result = S_OK;
  for (const auto& [name, info] : channels) {
    if (!info.changed) continue;
    // Logged, when it fails, without its values: the channel key is a secret.
    if (!ExecuteSQL(baseDb_, false, LOG_ERROR,
                    "replace into tb_channel_info(channelName, channelKey, canUpload) values(%Q, %Q, %d);",
                    WideToUtf8(name).c_str(), WideToUtf8(info.key).c_str(), info.autoUpload == 0 ? 1 : 0)) {
      result = E_FAIL;
    }
  }
  return result;
}

// Merges into the caller's map: a stored channel is added, or overwrites the key and autoUpload of
// an entry of that name. Entries that are not stored, and the changed marks, are left alone.
bool ZQBWLogicDataMgt::GetAllChannelInfo(ZQBWChannelMap& channels) {
  if (FAILED(Ready())) return false;
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, false, rows, "select channelName, channelKey, canUpload from tb_channel_info;")) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetAllChannelInfo] errorcode :%d", LastResult());
    return false;
  }
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    ChannelInfo& info = channels[Utf8ToWide(rows->GetText(i, 0))];
    info.key = Utf8ToWide(rows->GetText(i, 1));
    // The column holds the opposite of the field: SaveChannelInfo writes canUpload 1 for
    // autoUpload 0 and canUpload 0 for any other value, so an autoUpload of 5 comes back as 1.
    info.autoUpload = rows->GetInt64(i, 2) != 1 ? 1 : 0;
  }
  return true;
}

// On success the transaction stays open past the return. EndSaveWhiteSignInfo must follow to
// commit it, also when the read between them fails. Reading and deleting in one transaction
// ensures that no row is deleted unread.
HRESULT ZQBWLogicDataMgt::BeginSaveWhiteSignInfo() {
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteText error;
  if (baseDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[BeginTransac] error :%s", error.str());
    return E_FAIL;
  }
  return S_OK;
}

// The same opening step for the other sign table; its partner is EndSaveZQSWhiteSignInfo, in spite
// of the differing names.
HRESULT ZQBWLogicDataMgt::BeginGetZQSWhiteSignInfo() {
  if (FAILED(Ready())) return E_FAIL;
  ZSqliteText error;
  if (baseDb_.Begin(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[BeginGetZQSWhiteSignInfo] BeginTransac error :%s",
             error.str());
    return E_FAIL;
  }
  return S_OK;
}

// Replaces the contents of out, but only once the query has succeeded; on failure out keeps what
// it held.
HRESULT ZQBWLogicDataMgt::ReadWhiteSigns(std::vector<WhiteSignRecord>& out) {
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, false, rows, "select id, pos1, pos2, value1, value2 from tb_white_sign;")) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetSignIDData] errorcode :%d", LastResult());
    return E_FAIL;
  }
  out.resize(static_cast<size_t>(rows->GetRowCount()));
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    WhiteSignRecord& sign = out[static_cast<size_t>(i)];
    sign.signId = static_cast<uint32_t>(rows->GetUInt64(i, 0));
    // The positions are read as single bytes: only the low 8 bits of the column are kept, so 258
    // would read as 2.
    sign.pos1 = static_cast<uint8_t>(rows->GetUInt64(i, 1));
    sign.pos2 = static_cast<uint8_t>(rows->GetUInt64(i, 2));
    sign.value1 = static_cast<uint32_t>(rows->GetUInt64(i, 3));
    sign.value2 = static_cast<uint32_t>(rows->GetUInt64(i, 4));
  }
  return S_OK;
}

HRESULT ZQBWLogicDataMgt::ReadZQSWhiteSigns(std::vector<ZQSSignRecord>& out) {
  ZSqliteQueryPtr rows;
  if (!QuerySql(baseDb_, false, rows, "select md5, signid, level from tb_zqs_dynamic_white_sign;")) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[GetSignIDData] errorcode :%d", LastResult());
    return E_FAIL;
  }
  // Rows are appended one at a time rather than sized up front as in ReadWhiteSigns, because
  // malformed rows are dropped and out may end up shorter than the table.
  out.clear();
  for (int i = 0; i < rows->GetRowCount(); ++i) {
    ZQSSignRecord sign{};
    // A stored sign that is not 32 hex digits is not a sign: it is left out rather than read short.
    if (!ZHexDecoder::Decode(rows->GetText(i, 0), sign.sign, sizeof sign.sign)) {
      LogPrint(GetLogger(), LOG_WARNING, nullptr, "ZQBWLogicDataMgt::[GetSignIDData] malformed sign in row %d", i);
      continue;
    }
    sign.signId = static_cast<uint32_t>(rows->GetUInt64(i, 1));
    sign.level = static_cast<uint32_t>(rows->GetUInt64(i, 2));
    out.push_back(sign);
  }
  return S_OK;
}

// Ends the transaction begun by the matching Begin method. A failed delete is logged but does not
// stop the commit or change the result: the rows then stay and are read again next time. table
// goes into the statement unquoted, so it must be a fixed name, as both callers pass.
HRESULT ZQBWLogicDataMgt::EndReader(const char* table, bool clear) {
  if (clear) ExecuteSQL(baseDb_, true, LOG_ERROR, "delete from %s;", table);
  ZSqliteText error;
  if (baseDb_.Commit(error.put()) != SQLITE_OK) {
    LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZQBWLogicDataMgt::[CommitTransac] error :%s", error.str());
    return E_FAIL;
  }
  return S_OK;
}

// Pass clear only when the rows read have been dealt with, as the commit makes their removal
// final. With false they stay for the next read.
HRESULT ZQBWLogicDataMgt::EndSaveWhiteSignInfo(bool clear) { return EndReader("tb_white_sign", clear); }

HRESULT ZQBWLogicDataMgt::EndSaveZQSWhiteSignInfo(bool clear) { return EndReader("tb_zqs_dynamic_white_sign", clear); }
