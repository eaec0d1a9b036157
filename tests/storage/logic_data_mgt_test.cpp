// The logic databases' reads and writes against real keyed files.
#include "storage/logic_data_mgt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "logic_db_fixture.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "sqlite_test_support.h"
#include "storage/sample_copy.h"
#include "storage/sign_db_readers.h"
#include "storage/upload_names.h"

namespace {

// Drives a database manager object through saves, reads and clears, and looks at the stored rows
// through a second connection, so the files themselves are checked and not just the object's own
// answers. Upload queues live in one file; signs, channels, counters and stamps live in the other.
// Tests on the fixture use the object it opened, while those on logging and setup make their own.
// Some saves empty the list they are given; the file save keeps it and reports each record's
// outcome in its status.
const char16_t kChannel[] = u"chan\u00e9";

// The digest depends on the seed alone, so a row inserted by hand with this value collides with
// any FileRecord of the same seed, whatever its status.
std::string Md5Of(int seed) { return FileRecord(0, seed).md5; }

// The file goes into the real sample folder, not the test's temporary one, so nothing removes it
// automatically and the caller must. Process id and tag in the name keep parallel runs and cases
// apart.
std::string SampleCopy(const std::string& tag) {
  const std::string folder = ToFsPath(SampleFolder());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/zvf" + std::to_string(getpid()) + tag + ".tmp";
  WriteBytes(path, "copy");
  return path;
}

TEST_F(LogicDbTest, OpenCreatesTheSchemaAndTheDefaultRows) {
  for (const char* table : {"tb_up_md5", "tb_upmd5_success", "tb_up_file"}) {
    EXPECT_EQ("1", UploadCell(std::string("select count(*) from sqlite_master where name = '") + table + "';"))
        << table;
  }
  EXPECT_EQ("1", BaseCell("select count(*) from tb_sign_cfg;"));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_basic_data;"));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_false_sign;"));
  EXPECT_EQ("1", BaseCell("select canUpload from tb_upload_ctrl;"));
  // Column defaults are not visible in an empty table, so the test searches the table's stored
  // create statement for the text.
  EXPECT_NE(
      std::string::npos,
      UploadCell("select sql from sqlite_master where name = 'tb_up_file';").find("max_count integer default 20"));
  // A second open in the same process changes none of it.
  ZQBWLogicDataMgt second;
  ASSERT_EQ(S_OK, Open(second));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_sign_cfg;"));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_upload_ctrl;"));
  second.Close();
}

// One row of the decision table for a save: what is stored beforehand, what status comes in, and
// what the record, the row and the sample file look like afterwards. PrintTo makes a failure show
// the case name instead of raw bytes.
struct SaveCase {
  const char* name;
  const char* rowStatus;  // the stored row's status before the save, or nullptr for no row
  bool rowHasCopy;        // the stored row names a sample copy
  uint32_t recordStatus;
  uint32_t statusAfter;     // the record's status after the save
  uint8_t doneAfter;        // the record's done flag after the save
  const char* storedAfter;  // the row's "status|ticket" after the save, "" for no row
  bool copyDeleted;
  friend void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }
};

class FileSaveTest : public LogicDbTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(FileSaveTest, SavesByStatus) {
  const SaveCase& c = GetParam();
  const std::string copy = SampleCopy(c.name);
  if (c.rowStatus) {
    // Same digest as the record saved below, so the save meets this row. The upload time of 1 is
    // long expired, but expiry runs when the database is opened, which SetUp has already done, so
    // the row stays.
    Run(uploadPath_, "insert into tb_up_file values('" + Md5Of(7) + "', '" + copy + "', 'old', 1, 0, " + c.rowStatus +
                         ", 'x', " + (c.rowHasCopy ? "1" : "0") + ", 20, 'name');");
  }
  UploadRecordList list;
  list.push_back(FileRecord(c.recordStatus, 7, "new"));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, kChannel));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(c.statusAfter, list.front().status);
  EXPECT_EQ(c.doneAfter, list.front().done);
  // With no row left the cell is an empty string, which is how the drop case expects "".
  EXPECT_EQ(c.storedAfter, UploadCell("select status || '|' || ticket from tb_up_file;"));
  EXPECT_EQ(c.copyDeleted, !std::filesystem::exists(copy));
  // Cleans up in the cases that keep the copy; where the save already deleted it, remove just
  // returns false.
  std::filesystem::remove(copy);
}

// A stored row with status 7 gives way to the new record and its sample copy is deleted, while one
// with status 1 or 4 wins and the record gets its done flag. For example, WaitingMeetsDone saves
// ticket "new" over "1|old": the row stays "1|old" and the record turns into kUploadDone. Status 5
// is none the save knows, so the record becomes kUploadDrop, yet the row is kept, unlike with a
// real drop.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FileSaveTest,
    testing::Values(
        SaveCase{"NewWaiting", nullptr, false, kUploadWaiting, kUploadWaiting, 0, "4|new", false},
        SaveCase{"WaitingMeetsDone", "1", true, kUploadWaiting, kUploadDone, 1, "1|old", false},
        SaveCase{"WaitingMeetsWaiting", "4", false, kUploadWaiting, kUploadWaiting, 1, "4|old", false},
        SaveCase{"WaitingReplacesPermitRow", "7", true, kUploadWaiting, kUploadWaiting, 0, "4|new", true},
        SaveCase{"PermitReplacesPermitRow", "7", true, kUploadNeedsPermit, kUploadNeedsPermit, 0, "7|new", true},
        SaveCase{"PermitMeetsWaitingRow", "4", false, kUploadNeedsPermit, kUploadNeedsPermit, 1, "4|old", false},
        SaveCase{"DropDeletesTheRow", "4", false, kUploadDrop, kUploadDrop, 0, "", false},
        SaveCase{"DoneMarksTheRow", "4", false, kUploadDone, kUploadDone, 0, "1|old", false},
        SaveCase{"UnknownStatusWritesNothing", "4", false, 5, kUploadDrop, 0, "4|old", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogicDbTest, FailedInsertGivesNotSaved) {
  // The trigger fails a single insert by its ticket, so one list holds both a failing and a
  // working record.
  Run(uploadPath_,
      "create trigger refuse before insert on tb_up_file when new.ticket = 'refused' "
      "begin select raise(abort, 'refused'); end;");
  UploadRecordList list;
  list.push_back(FileRecord(kUploadWaiting, 1, "refused"));
  list.push_back(FileRecord(kUploadWaiting, 2, "fine"));
  // The call succeeds although one record was refused, and the refusal does not undo the other
  // insert. A caller has to read each record's status to learn what was stored.
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, kChannel));
  EXPECT_EQ(kUploadNotSaved, list.front().status);
  EXPECT_EQ(kUploadWaiting, list.back().status);
  EXPECT_EQ("1", UploadCell("select count(*) from tb_up_file;"));
}

TEST_F(LogicDbTest, StoredRowHoldsEveryField) {
  UploadRecordList list;
  list.push_back(FileRecord(kUploadWaiting, 3, "tk", 3));
  list.front().realname = u"c:\\\u6587.exe";
  list.front().tmupload = 1003;
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, kChannel));
  // Text is stored as UTF-8: the channel's last letter becomes C3 A9 and the Chinese character in
  // the name E6 96 87. The zeros are the file size and file type, which the record leaves unset.
  EXPECT_EQ(Md5Of(3) + "|/host/file3|tk|1003|0|4|chan\xc3\xa9|0|3|c:\\\xe6\x96\x87.exe",
            UploadCell("select md5||'|'||filename||'|'||ticket||'|'||tmupload||'|'||filesize||'|'||status||'|'||"
                       "channel||'|'||filetype||'|'||max_count||'|'||realname from tb_up_file;"));
}

TEST_F(LogicDbTest, GetDataCountsAttemptsAndParksTheLast) {
  UploadRecordList list;
  list.push_back(FileRecord(kUploadWaiting, 1, "a", 1));
  list.push_back(FileRecord(kUploadWaiting, 2, "b", 5));
  list.push_back(FileRecord(kUploadNeedsPermit, 3, "c", 5));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, kChannel));
  UploadRecordList taken;
  // Status 4 selects the first two records and leaves out the one with 7. Taking a row uses up one
  // of its attempts.
  ASSERT_EQ(S_OK, mgt_.GetData(taken, 10, kUploadWaiting, kChannel));
  ASSERT_EQ(2u, taken.size());
  // The records show the status from before the call, even for the row that the same call parked,
  // and the remaining attempts are not handed out.
  for (const UploadRecord& record : taken) {
    EXPECT_EQ(kUploadWaiting, record.status);
    EXPECT_EQ(0u, record.maxCount);
  }
  // This row had one attempt left, so it moves to status 7 and keeps its count of 1 instead of
  // going down to 0. The other row goes from 5 to 4 and stays waiting.
  EXPECT_EQ("7|1", UploadCell("select status||'|'||max_count from tb_up_file where ticket = 'a';"));
  EXPECT_EQ("4|4", UploadCell("select status||'|'||max_count from tb_up_file where ticket = 'b';"));
  UploadRecordList other;
  ASSERT_EQ(S_OK, mgt_.GetData(other, 10, kUploadWaiting, u"another"));
  EXPECT_TRUE(other.empty());
  // The mask 4 | 7 | 1 is 7, which admits all three rows of the channel, so it is the limit of 1
  // that decides the size here.
  ASSERT_EQ(S_OK, mgt_.GetData(other, 1, kUploadWaiting | kUploadNeedsPermit | kUploadDone, kChannel));
  EXPECT_EQ(1u, other.size());
}

TEST_F(LogicDbTest, Md5QueueSavesAnswersAndReadsBack) {
  UploadRecordList list;
  // The name is given in capitals on purpose: the stored key must equal the one made from the
  // lower-case name.
  UploadRecord queued(u"/host/Q.exe", u"Q.EXE", 50, kUploadWaiting, 0);
  queued.ComputeKey();
  list.push_back(std::move(queued));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveMd5Data(list, kChannel));
  // This save takes the records out of the list, which is why the same list can be filled again
  // below without clearing it.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(UploadKey(u"q.exe"), UploadCell("select _key from tb_up_md5;"));

  // The same key again is found and not stored twice.
  UploadRecord again(u"/host/Q.exe", u"q.exe", 60, kUploadWaiting, 0);
  again.ComputeKey();
  list.push_back(std::move(again));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveMd5Data(list, kChannel));
  EXPECT_EQ("1", UploadCell("select count(*) from tb_up_md5;"));

  UploadRecordList read;
  ASSERT_EQ(S_OK, mgt_.GetUploadMd5Data(read, 10, kUploadWaiting, kChannel));
  ASSERT_EQ(1u, read.size());
  EXPECT_EQ(UploadKey(u"q.exe"), read.front().key);
  EXPECT_EQ(u"q.exe", read.front().realname);
  UploadRecordList none;
  ASSERT_EQ(S_OK, mgt_.GetUploadMd5Data(none, 10, kUploadDone, kChannel));  // 4 has a bit outside 1
  EXPECT_TRUE(none.empty());

  // A full answer records the content and removes the queued row of the same key.
  UploadRecord answered(u"/host/Q.exe", u"q.exe", 70, kUploadDone, 0);
  answered.ComputeKey();
  // The remaining 15 bytes are zero, so the stored text is AB followed by 30 zeros, in upper-case
  // hex.
  uint8_t digest[16] = {0xAB};
  answered.SetMd5(digest);
  list.push_back(std::move(answered));
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveMd5Data(list, kChannel));
  EXPECT_EQ("0", UploadCell("select count(*) from tb_up_md5;"));
  EXPECT_EQ("AB000000000000000000000000000000", UploadCell("select md5 from tb_upmd5_success;"));

  // Only the first record carries the digest recorded above, so it alone changes to done. The
  // second has no digest set and must keep its status.
  UploadRecordList check;
  check.emplace_back(u"/a", u"", 0, kUploadWaiting, 0);
  check.back().SetMd5(digest);
  check.emplace_back(u"/b", u"", 0, kUploadWaiting, 0);
  ASSERT_EQ(S_OK, mgt_.CheckMd5Uploaded(check));
  EXPECT_EQ(kUploadDone, check.front().status);
  EXPECT_EQ(kUploadWaiting, check.back().status);
}

TEST_F(LogicDbTest, UploadFileDataFindsTheRowsOfANameWithTheirChannelKey) {
  UploadRecordList list;
  list.push_back(FileRecord(kUploadNeedsPermit, 4));
  list.front().realname = u"c:\\dir\\a.exe";
  ASSERT_EQ(S_OK, mgt_.ExcuteSaveData(list, kChannel));
  std::u16string name, key;
  UploadRecordList found;
  // The file row exists, but its channel has no stored key yet, and that fails the call. A name
  // without any file row is different: it gives S_OK and an empty list, as the end of this test
  // shows. The query also has a path prefix and other letter case than the stored name, and still
  // has to match.
  EXPECT_EQ(E_FAIL, mgt_.GetUploadFileData(found, u"\\\\?\\C:\\Dir\\A.exe", &name, &key));  // no channel row yet
  ZQBWChannelMap channels;
  // The third member has to be 1, or SaveChannelInfo would skip the channel and the lookup would
  // go on failing.
  channels[kChannel] = ChannelInfo{u"channel-key", 0, 1, 0};
  ASSERT_EQ(S_OK, mgt_.SaveChannelInfo(channels));
  // Drops whatever the failed call may have put there, so the size below counts only the second
  // call.
  found.clear();
  ASSERT_EQ(S_OK, mgt_.GetUploadFileData(found, u"\\\\?\\C:\\Dir\\A.exe", &name, &key));
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kChannel, name);
  EXPECT_EQ(u"channel-key", key);
  EXPECT_EQ(Md5Of(4), found.front().md5);
  UploadRecordList nothing;
  EXPECT_EQ(S_OK, mgt_.GetUploadFileData(nothing, u"other.exe", &name, &key));
  EXPECT_TRUE(nothing.empty());
}

TEST_F(LogicDbTest, SignIdsAreKeptApartByColourWithTheirCountFirst) {
  // The top bit marks an id as white, so 0x80000007 is the only white one, and it keeps that bit
  // when read back. The repeated 5 is stored once. Black therefore reads as {2, 5, 6}: the count,
  // then two ids.
  std::vector<uint32_t> ids = {5, 0x80000007u, 6, 5};
  ASSERT_EQ(S_OK, mgt_.SaveSignIds(ids));
  EXPECT_TRUE(ids.empty());
  std::vector<uint32_t> black, white;
  ASSERT_EQ(S_OK, mgt_.GetSignIds(false, &black));
  ASSERT_EQ(S_OK, mgt_.GetSignIds(true, &white));
  EXPECT_EQ((std::vector<uint32_t>{2, 5, 6}), black);
  EXPECT_EQ((std::vector<uint32_t>{1, 0x80000007u}), white);

  // Stands in for the system time while it lives, so the stamp made by the clear has a known
  // value.
  const ZManualClock clock(0, 1700000000);
  ASSERT_EQ(S_OK, mgt_.ClearSignIds(true));
  // The vector still holds the two elements read earlier, so an empty result also shows that the
  // call replaces the contents and does not append.
  ASSERT_EQ(S_OK, mgt_.GetSignIds(true, &white));
  EXPECT_TRUE(white.empty());  // no count element without ids
  int64_t lastWhite = 0, lastBlack = 0;
  ASSERT_EQ(S_OK, mgt_.GetSignUploadTimes(&lastWhite, &lastBlack));
  EXPECT_EQ(1700000000, lastWhite);
  // Clearing one colour must stamp that colour alone.
  EXPECT_NE(1700000000, lastBlack);
}

TEST_F(LogicDbTest, DynamicSignsRoundTripThroughTheReaders) {
  std::vector<WhiteSignRecord> white = {{9, 16, 3, 0xDEADBEEF, 0x01020304}};
  std::vector<ZQSSignRecord> zqs(1);
  // Gives every byte its own value, F0 to FF, so a swapped or dropped byte would show in the hex
  // text and in sign[5].
  for (uint8_t i = 0; i < 16; ++i) zqs[0].sign[i] = static_cast<uint8_t>(0xF0 + i);
  zqs[0].signId = 77;
  zqs[0].level = 0x20001;
  ASSERT_EQ(S_OK, mgt_.SaveWhiteSignInfo(white));
  ASSERT_EQ(S_OK, mgt_.SaveZQSWhiteSignInfo(zqs));
  // Both vectors are empty after the saves, so what they hold later was read from the database.
  EXPECT_TRUE(white.empty() && zqs.empty());
  EXPECT_EQ("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", BaseCell("select md5 from tb_zqs_dynamic_white_sign;"));

  // Reading is bracketed by a begin and an end call. Passing true to the end call also deletes the
  // rows, as the count of 0 shows.
  ASSERT_EQ(S_OK, mgt_.BeginSaveWhiteSignInfo());
  ASSERT_EQ(S_OK, mgt_.ReadWhiteSigns(white));
  ASSERT_EQ(S_OK, mgt_.EndSaveWhiteSignInfo(true));
  ASSERT_EQ(1u, white.size());
  EXPECT_EQ(9u, uint32_t{white[0].signId});
  EXPECT_EQ(16, white[0].pos1);
  EXPECT_EQ(0xDEADBEEFu, uint32_t{white[0].value1});
  EXPECT_EQ("0", BaseCell("select count(*) from tb_white_sign;"));

  // Goes in through a second connection, since the save builds its hex text from 16 bytes and
  // could not write such a value.
  Run(basePath_, "insert into tb_zqs_dynamic_white_sign values('not-hex', 1, 1);");
  ASSERT_EQ(S_OK, mgt_.BeginGetZQSWhiteSignInfo());
  ASSERT_EQ(S_OK, mgt_.ReadZQSWhiteSigns(zqs));
  ASSERT_EQ(S_OK, mgt_.EndSaveZQSWhiteSignInfo(false));
  ASSERT_EQ(1u, zqs.size());  // the malformed row is left out
  EXPECT_EQ(0xF5, zqs[0].sign[5]);
  EXPECT_EQ(0x20001u, zqs[0].level);
  // Ending with false keeps the table as it was, including the malformed row that the read
  // skipped: one good row and one bad.
  EXPECT_EQ("2", BaseCell("select count(*) from tb_zqs_dynamic_white_sign;"));
}

TEST_F(LogicDbTest, DailyCounterMovesToHistoryOnANewDay) {
  ZManualClock clock(0, 1700000000);  // a Tuesday, 22:13 UTC
  int64_t bytes = -1;
  ASSERT_EQ(S_OK, mgt_.GetTodayUploaded(&bytes));
  EXPECT_EQ(0, bytes);
  ASSERT_EQ(S_OK, mgt_.AddUploaded(300));
  // Adding nothing is accepted and leaves the total alone, so the sum below is 300 + 0 + 200.
  ASSERT_EQ(S_OK, mgt_.AddUploaded(0));
  // Another object of the same host program shares the row.
  ZQBWLogicDataMgt other;
  ASSERT_EQ(S_OK, Open(other));
  ASSERT_EQ(S_OK, other.AddUploaded(200));
  ASSERT_EQ(S_OK, mgt_.GetTodayUploaded(&bytes));
  EXPECT_EQ(500, bytes);
  // Two full days later it is another date in every time zone. The read that follows is enough to
  // start the new day: it reports 0 and moves the 500 into history.
  clock.SetUnixTime(1700000000 + 2 * 86400);
  ASSERT_EQ(S_OK, mgt_.GetTodayUploaded(&bytes));
  EXPECT_EQ(0, bytes);
  EXPECT_EQ("500", BaseCell("select history from tb_upload_ctrl;"));
  other.Close();
}

TEST_F(LogicDbTest, ExpiryRemovesOldRowsAtTheNextOpen) {
  const int64_t now = 1700000000;
  ZManualClock clock(0, now);
  // 604801 seconds is one second more than seven days. Both old rows get this age, so only their
  // status can explain why one goes and the other stays.
  const std::string old = std::to_string(now - 604801), fresh = std::to_string(now - 10);
  Run(uploadPath_, "insert into tb_up_file(md5, tmupload, status, max_count) values('old4', " + old +
                       ", 4, 20),"
                       "('old1', " +
                       old + ", 1, 20), ('fresh4', " + fresh + ", 4, 20);");
  // The queue row is one second past three days. The row with status 1 is recent, yet it goes too,
  // because an answered entry has no place in this queue after a reopen.
  Run(uploadPath_, "insert into tb_up_md5(_key, tmupload, status) values('oldq', " + std::to_string(now - 259201) +
                       ", 4), ('freshq', " + fresh + ", 4), ('doneq', " + fresh + ", 1);");
  // One second past sixty days, the longest age used among the three tables.
  Run(uploadPath_, "insert into tb_upmd5_success values('oldok', " + std::to_string(now - 5184001) + "), ('freshok', " +
                       fresh + ");");
  mgt_.Close();
  // No paths are passed: the object reopens the files given to SetParams earlier.
  ASSERT_TRUE(mgt_.InitDB(true));
  // The inner select sorts the rows first, so the joined text does not depend on their order in
  // the table.
  EXPECT_EQ("fresh4,old1", UploadCell("select group_concat(md5) from (select md5 from tb_up_file order by md5);"));
  EXPECT_EQ("freshq", UploadCell("select group_concat(_key) from tb_up_md5;"));
  EXPECT_EQ("freshok", UploadCell("select group_concat(md5) from tb_upmd5_success;"));
}

TEST_F(LogicDbTest, ChannelsAreWrittenWhenChangedAndMergedOnRead) {
  ZQBWChannelMap channels;
  channels[u"auto"] = ChannelInfo{u"k1", 1, 1, 0};
  channels[u"ask"] = ChannelInfo{u"k2", 0, 1, 0};
  // The third member is 0 here, meaning unchanged, so this channel gets no row.
  channels[u"untouched"] = ChannelInfo{u"k3", 1, 0, 0};
  ASSERT_EQ(S_OK, mgt_.SaveChannelInfo(channels));
  // The column holds the opposite of autoUpload: the channel with 0 is stored as 1 and the one
  // with 1 as 0.
  EXPECT_EQ("ask:1,auto:0", BaseCell("select group_concat(channelName||':'||canUpload) from "
                                     "(select * from tb_channel_info order by channelName);"));
  ZQBWChannelMap read;
  // Starts with an outdated entry to show the merge: key and autoUpload are overwritten from the
  // row, hold survives, and the missing channel is added.
  read[u"ask"] = ChannelInfo{u"stale", 1, 0, 1};
  ASSERT_TRUE(mgt_.GetAllChannelInfo(read));
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ(u"k2", read[u"ask"].key);
  EXPECT_EQ(0, read[u"ask"].autoUpload);
  EXPECT_EQ(1, read[u"ask"].hold);  // kept
  EXPECT_EQ(1, read[u"auto"].autoUpload);
}

TEST_F(LogicDbTest, StampsRoundTrip) {
  // Starting from 1 shows that the call really writes its outputs, since the expected defaults are
  // zero.
  uint32_t version = 1, time = 1;
  ASSERT_EQ(S_OK, mgt_.GetFalseSignInfo(&version, &time));
  EXPECT_EQ(0u, version + time);
  ASSERT_EQ(S_OK, mgt_.SetFalseSignInfo(2026121901, 99));
  // Clears the time alone; the version set just before has to survive.
  ASSERT_EQ(S_OK, mgt_.ResetFalseSignTime());
  ASSERT_EQ(S_OK, mgt_.GetFalseSignInfo(&version, &time));
  EXPECT_EQ(2026121901u, version);
  EXPECT_EQ(0u, time);

  ASSERT_EQ(S_OK, mgt_.SetZqgVersion(12));
  ASSERT_EQ(S_OK, mgt_.SetAtVersion(34));
  ASSERT_EQ(S_OK, mgt_.GetZqgVersion(&version));
  EXPECT_EQ(12u, version);
  ASSERT_EQ(S_OK, mgt_.GetAtVersion(&version));
  EXPECT_EQ(34u, version);
  EXPECT_EQ(E_FAIL, mgt_.GetAtVersion(nullptr));

  int64_t install = 0, lastLog = 0;
  uint32_t mask = 0;
  ASSERT_EQ(S_OK, mgt_.UpdateBasicData(555, 0xF0));
  ASSERT_EQ(S_OK, mgt_.GetBasicData(&install, &lastLog, &mask));
  // The update passes no install time, so a positive value comes from the row created with the
  // database.
  EXPECT_GT(install, 0);
  EXPECT_EQ(555, lastLog);
  EXPECT_EQ(0xF0u, mask);
}

// A failing statement is logged without its values: a channel key never reaches the log.
TEST(LogicDbLog, FailingStatementsAreLoggedWithoutTheirValues) {
  TempDir dir;
  const std::string log = dir.File("test.log");
  // Set up before the database object exists, so whatever that object logs goes to the test's own
  // file.
  GetLogger(LOG_NORMAL, Utf8ToWide(log).c_str());
  ZQBWLogicDataMgt mgt;
  ASSERT_EQ(S_OK, mgt.SetParams(1, 1, dir.WideFile("f.dat").c_str(), dir.WideFile("b.dat").c_str()));
  {
    ZSqliteDB db;
    ASSERT_EQ(0, db.Open(dir.File("b.dat").c_str(), -1, DatabaseKey().c_str()));
    // Makes the channel insert fail inside SQLite. This connection closes at the end of the block,
    // before the save runs.
    ASSERT_EQ(0, db.ExecLocked("create trigger refuse before insert on tb_channel_info "
                               "begin select raise(abort, 'refused'); end;",
                               nullptr));
  }
  ZQBWChannelMap channels;
  channels[u"channel-name-1"] = ChannelInfo{u"secret-channel-key-42", 1, 1, 0};
  // Unlike a refused file record, a refused channel fails the whole call.
  EXPECT_EQ(E_FAIL, mgt.SaveChannelInfo(channels));
  mgt.Close();
  const std::string text = FileBytes(log);
  // Shows that the failure was logged at all; without it the two checks for absent text would also
  // pass on an empty log.
  EXPECT_NE(std::string::npos, text.find("ZQBWLogicDataMgt::[ExecuteSQL] sql:"));
  EXPECT_EQ(std::string::npos, text.find("secret-channel-key-42"));
  EXPECT_EQ(std::string::npos, text.find(DatabaseKey()));
}

// A null path is refused and leaves the object unopened, and operations on an unopened object
// return E_FAIL.
TEST(LogicDbSetup, NullPathsAndUnopenedOperations) {
  ZQBWLogicDataMgt mgt;
  EXPECT_EQ(E_FAIL, mgt.SetParams(1, 1, nullptr, u"/x"));
  std::vector<uint32_t> ids;
  EXPECT_EQ(E_FAIL, mgt.GetSignIds(true, &ids));
  int64_t a = 0, b = 0;
  EXPECT_EQ(E_FAIL, mgt.GetSignUploadTimes(&a, &b));
}

}  // namespace

namespace {

// A reader's read and clear are one transaction: a sign another connection writes meanwhile waits
// for the reader's end and survives the clear.
TEST_F(LogicDbTest, SignReaderClearsOnlyWhatItsTransactionSaw) {
  std::vector<WhiteSignRecord> white = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  ASSERT_EQ(S_OK, mgt_.SaveWhiteSignInfo(white));
  IZQBWSignDbReader* reader = CreateWhiteSignDbReader(&mgt_);
  ASSERT_NE(nullptr, reader);
  SignDbRecords records;
  // Starts the transaction, which stays open until Finish.
  ASSERT_EQ(S_OK, reader->Read(&records));
  EXPECT_EQ(2u, records.white.size());
  EXPECT_TRUE(records.zqs.empty());
  auto late = std::async(std::launch::async, [&] {
    ZSqliteDB other;
    other.Open(basePath_.c_str(), -1, DatabaseKey().c_str());
    return other.ExecLocked("insert into tb_white_sign values(99, 0, 0, 0, 0);", nullptr);
  });
  // An insert still waiting after 100 ms shows that the reader holds it back. This is an EXPECT
  // because returning here would destroy the future, whose destructor waits for the insert, before
  // Finish had run.
  EXPECT_EQ(std::future_status::timeout, late.wait_for(std::chrono::milliseconds(100)));
  EXPECT_EQ(S_OK, reader->Finish(true));
  EXPECT_EQ(SQLITE_OK, late.get());
  // Rows 1 and 6 were read and cleared; 99 went in after the transaction ended.
  EXPECT_EQ("99", BaseCell("select group_concat(id) from tb_white_sign;"));

  std::vector<ZQSSignRecord> zqs(1);
  zqs[0].signId = 5;
  ASSERT_EQ(S_OK, mgt_.SaveZQSWhiteSignInfo(zqs));
  reader = CreateZQSWhiteSignDbReader(&mgt_);
  ASSERT_EQ(S_OK, reader->Read(&records));
  EXPECT_EQ(1u, records.zqs.size());
  EXPECT_EQ(S_OK, reader->Finish(false));
  EXPECT_EQ("1", BaseCell("select count(*) from tb_zqs_dynamic_white_sign;"));
  // Without a manager object no reader is made.
  EXPECT_EQ(nullptr, CreateWhiteSignDbReader(nullptr));
}

}  // namespace
