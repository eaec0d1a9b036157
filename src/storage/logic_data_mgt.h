// The logic databases: the upload database (queued sample files, files waiting for a full cloud
// query, contents already answered) and the base database (sign ids to report, dynamic white
// signs, channel keys, version stamps, per-process daily upload counters). Both are keyed SQLite
// files shared by every process that loads the module; this object owns one connection to each,
// creates and migrates the schema, expires old rows and offers every read and write of them.
//
// Every operation but GetSignIds and GetSignUploadTimes first opens the databases when they are
// not open (InitDB with force) and fails with E_FAIL when that fails. Text values are always
// quoted as SQL literals by SQLite's own formatter; a failed statement is logged without them.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/sqlite_db.h"
#include "zqbw/sign_records.h"
#include "zqbw/upload_records.h"

// SetParams: the databases could not be opened.
constexpr HRESULT ZQBW_E_LOGIC_DB_UNAVAILABLE = static_cast<HRESULT>(0xE00D000A);

// Default expiries of queued rows, in seconds.
constexpr uint32_t kDefaultFileQueueExpiry = 604800;
constexpr uint32_t kDefaultMd5QueueExpiry = 259200;

class ZQBWLogicDataMgt {
 public:
  ZQBWLogicDataMgt();
  // The owner closes first (Close interrupts running statements); the connections close
  // themselves when it did not.
  ~ZQBWLogicDataMgt() = default;
  ZQBWLogicDataMgt(const ZQBWLogicDataMgt&) = delete;
  ZQBWLogicDataMgt& operator=(const ZQBWLogicDataMgt&) = delete;

  // Stores the expiries and the paths and opens: 0, E_FAIL for a NULL path, or
  // ZQBW_E_LOGIC_DB_UNAVAILABLE when the databases cannot be opened.
  HRESULT SetParams(uint32_t fileExpiry, uint32_t md5Expiry, const WCHAR* uploadDbPath, const WCHAR* baseDbPath);
  // Opens both databases and creates the schema, expires old rows and writes the default rows.
  // With force, a database that SQLite reports damaged is deleted and made anew; nothing else (a
  // missing library, a wrong key, a full disk, a locked or foreign file) ever deletes one.
  bool InitDB(bool force);
  // Interrupts and closes both connections.
  void Close();
  bool inited() const { return inited_; }

  // Upload database.
  // Saves a channel's file records; each record's status tells what the save did.
  HRESULT ExcuteSaveData(UploadRecordList& files, const WCHAR* channel);
  // Saves a channel's MD5 records; a successful save empties the list.
  HRESULT ExcuteSaveMd5Data(UploadRecordList& md5s, const WCHAR* channel);
  // Takes up to limit file rows of the channel whose status lies in mask, counting an attempt off
  // each.
  HRESULT GetData(UploadRecordList& out, uint32_t limit, uint32_t statusMask, const WCHAR* channel);
  HRESULT GetUploadMd5Data(UploadRecordList& out, uint32_t limit, uint32_t statusMask, const WCHAR* channel);
  // Every record (status not 0) whose md5 was already answered gets status 1.
  HRESULT CheckMd5Uploaded(UploadRecordList& records);
  // The queued rows of one display name with their channel's name and key.
  HRESULT GetUploadFileData(UploadRecordList& out, const WCHAR* realName, std::u16string* channelName,
                            std::u16string* channelKey);

  // Base database.
  // ids becomes [n, id1, ..., idn] of the white (bit 31 set) or black ids; empty without any.
  HRESULT GetSignIds(bool white, std::vector<uint32_t>* ids);
  HRESULT GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack);
  HRESULT ClearSignIds(bool white);
  // The vector is emptied when the transaction commits; a failed transaction gives E_FAIL.
  HRESULT SaveSignIds(std::vector<uint32_t>& ids);
  HRESULT SaveWhiteSignInfo(std::vector<WhiteSignRecord>& signs);
  HRESULT SaveZQSWhiteSignInfo(std::vector<ZQSSignRecord>& signs);
  HRESULT GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime);
  HRESULT SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime);
  HRESULT ResetFalseSignTime();
  HRESULT GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask);
  HRESULT UpdateBasicData(int64_t lastUploadLogTime, uint32_t uploadLogMask);
  // Bytes this host program uploaded today (local date); a new day moves the count to history.
  HRESULT GetTodayUploaded(int64_t* bytes);
  HRESULT AddUploaded(int64_t bytes);
  HRESULT GetZqgVersion(uint32_t* version);
  HRESULT SetZqgVersion(uint32_t version);
  HRESULT GetAtVersion(uint32_t* version);
  HRESULT SetAtVersion(uint32_t version);
  // Writes every channel whose changed mark is set.
  HRESULT SaveChannelInfo(const ZQBWChannelMap& channels);
  // Merges the stored channels into channels (key and auto-upload flag).
  bool GetAllChannelInfo(ZQBWChannelMap& channels);

  // The dynamic-sign readers' transactions on the base database, and their reads.
  HRESULT BeginSaveWhiteSignInfo();
  HRESULT ReadWhiteSigns(std::vector<WhiteSignRecord>& out);
  // clear: delete every stored white sign before committing.
  HRESULT EndSaveWhiteSignInfo(bool clear);
  HRESULT BeginGetZQSWhiteSignInfo();
  HRESULT ReadZQSWhiteSigns(std::vector<ZQSSignRecord>& out);
  HRESULT EndSaveZQSWhiteSignInfo(bool clear);

  // One statement built with SQLite's formatter, plain or under the connection's lock; false on
  // failure (logged at logLevel without the statement's values).
  bool ExecuteSQL(ZSqliteDB& db, bool plain, int logLevel, const char* format, ...);
  bool QuerySql(ZSqliteDB& db, bool plain, ZSqliteQueryPtr& out, const char* format, ...);

  // The result of the last statement ExecuteSQL or QuerySql ran on the calling thread.
  static int LastResult();

  const std::string& uploadDbPath() const { return uploadPath_; }
  const std::string& baseDbPath() const { return basePath_; }

 private:
  int OpenDatabase(ZSqliteDB& db, const std::string& path, bool force);
  int OpenAndProbe(ZSqliteDB& db, const std::string& path);
  void CloseBoth();
  // 0, or the result of the first failing create; *failed names its database.
  int CreateSchema(ZSqliteDB** failed);
  void ExpireRows();
  void WriteDefaultRows();
  HRESULT Ready();
  // The text of format with its values quoted; NULL (logged) on failure. Free with db.Free.
  char* FormatSql(ZSqliteDB& db, const char* format, va_list args);
  int Run(ZSqliteDB& db, bool plain, const char* sql, std::string* error);

  // The file form's steps for one record inside the transaction.
  void SaveFileRecord(UploadRecord& record, const std::string& channel);
  bool InsertFileRecord(const UploadRecord& record, const std::string& channel);
  // Deletes a row's scrambled copy when it is one of the engine's own.
  void DeleteRowCopy(const char* filename, int64_t filetype);
  template <typename Record, typename Insert>
  HRESULT SaveInTransaction(std::vector<Record>& records, const char* what, Insert insert);
  HRESULT EndReader(const char* table, bool clear);

  uint32_t fileExpiry_ = kDefaultFileQueueExpiry;
  uint32_t md5Expiry_ = kDefaultMd5QueueExpiry;
  ZSqliteDB uploadDb_;
  ZSqliteDB baseDb_;
  std::string uploadPath_ = "zqbwfile.dat";
  std::string basePath_ = "zqbwbase.dat";
  std::string processName_;
  std::string key_;
  std::recursive_mutex initLock_;
  std::atomic<bool> inited_{false};
};
