/*
 * Feeds answers to the data container and checks what a flush moves from memory into the two logic
 * databases. The fixture collects records in a batch, AddAll hands them over, FlushDataToDB writes
 * them out, and a separate ZQBWLogicDataMgt on the same files reads the rows back, in this process
 * or in a child. Channel settings and config gates are set before AddAll. A private sample copy
 * belongs to the record in memory until a saved row takes it over. The last test builds its own
 * rig, because its base database has to be blocked before start-up.
 */
#include <filesystem>

#include "cloud/net_result_extra.h"
#include "data_container_fixture.h"
#include "storage/database_key.h"
#include "storage/sqlite_db.h"
#include "support/child_process.h"
#include "zqbw/izqbw_sign_db_reader.h"

namespace {

using testing::_;

// GetSignIds puts the number of ids in front of the ids, so a store holding only 501 reads {1,
// 501} and this returns 1. An empty vector counts as zero.
size_t StoredIds(ZQBWLogicDataMgt& reader, bool white) {
  std::vector<uint32_t> ids;
  EXPECT_EQ(reader.GetSignIds(white, &ids), S_OK);
  return ids.empty() ? 0 : ids[0];
}

// A failed read marks the test as failed but still returns the number of rows collected, because
// EXPECT does not leave the function.
size_t QueuedFiles(ZQBWLogicDataMgt& reader) {
  UploadRecordList files;
  EXPECT_EQ(reader.GetData(files, 100, 0xFFFFFFFF, kChannel), S_OK);
  return files.size();
}

// Looks at the top level of the folder only and counts the names that IsSampleCopy accepts. The
// iterator throws if the folder does not exist, so the container must have created it first.
size_t SampleCopies() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(WideToUtf8(SampleFolder())))
    n += IsSampleCopy(Utf8ToWide(entry.path().string()));
  return n;
}

class FlushTest : public DataContainerTest {
 protected:
  // A gray answer that asks for the file, from a private copy.
  void AskForCopy(uint8_t md5Fill) {
    // A different md5Fill gives a different key, so repeated calls make separate records although
    // they share one sample path and one ticket.
    NetDetectData& record = Answer(kQueryTypeFull, kNetStatusUnknown, 0, md5Fill);
    extras_.emplace_back(NewAnswerExtra("ticket", ""));
    // The record keeps a bare pointer, so extras_ has to own the extra for the whole test. Growth
    // of the vector moves the owners, not the extras they point to.
    record.result->extra = extras_.back().get();
    record.result->flags = kNetResultFlagUpload;
    const_cast<NetDetectFileItem*>(record.item)->flags = kNetItemFlagPrivateCopy;
  }
  std::vector<NetResultExtraPtr> extras_;
};

// The last two arguments of SetChannelInfo are automatic upload and hold. With both set, hold
// wins: the row is not written even though the channel uploads on its own.
TEST_F(FlushTest, AHoldChannelKeepsItsUploadsInMemoryUntilABlackResult) {
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key", 1, 1), S_OK);
  AskForCopy(0x01);
  ASSERT_EQ(AddAll(), S_OK);
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  // Several flushes show that a held record is neither written late nor dropped, and that its copy
  // stays on disk meanwhile.
  for (int flush = 0; flush < 3; ++flush) {
    ASSERT_EQ(container_->FlushDataToDB(), S_OK);
    EXPECT_EQ(QueuedFiles(reader), 0u);
    EXPECT_EQ(SampleCopies(), 1u);
  }
  // A black sign id alone ends the hold, with no black file answer needed. The held row still
  // reaches the database through the next flush.
  ASSERT_EQ(container_->AddBlackSignId(42), S_OK);
  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  EXPECT_EQ(QueuedFiles(reader), 1u);
  EXPECT_EQ(SampleCopies(), 1u) << "the queued row owns the copy now";
  reader.Close();
}

// No flush runs here, so no row owns the two copies and UnInit has to delete them, or they would
// be left on disk.
TEST_F(FlushTest, UnInitRemovesTheCopiesOfRecordsStillInMemory) {
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key", 1, 1), S_OK);
  AskForCopy(0x01);
  AskForCopy(0x02);
  ASSERT_EQ(AddAll(), S_OK);
  EXPECT_EQ(SampleCopies(), 2u);
  ASSERT_EQ(container_->UnInit(), S_OK);
  EXPECT_EQ(SampleCopies(), 0u);
}

TEST_F(FlushTest, SignIdsTheDatabaseRefusedWaitForTheNextFlush) {
  config_.upSignLogEnabled = 1;
  EXPECT_CALL(signLibrary_, AddLocalResult(_, _, _)).Times(testing::AnyNumber());
  Answer(kQueryTypeFull, kNetStatusWhite, 301, 0x01);
  Answer(kQueryTypeFull, kNetStatusWhite, 302, 0x02);
  ASSERT_EQ(AddAll(), S_OK);

  // Another user of the file breaks the table: every insert of this flush fails.
  ZSqliteDB other;
  // The second connection uses the same DatabaseKey as the container, so it can change the table
  // while the container is running.
  ASSERT_EQ(other.Open(WideToUtf8(config_.baseDbFile).c_str(), -1, DatabaseKey().c_str()), 0);
  ASSERT_EQ(other.ExecLocked("drop table tb_sign_id;", nullptr), 0);
  // The flush reports S_OK although its inserts failed, so its return value does not tell whether
  // the sign ids were stored.
  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  ASSERT_EQ(other.ExecLocked("create table tb_sign_id(signid integer primary key);", nullptr), 0);
  other.Close();
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  // Both lists are summed, so the check does not depend on which one the ids would land in. Zero
  // proves that the recreated table starts without them.
  EXPECT_EQ(StoredIds(reader, false) + StoredIds(reader, true), 0u);

  // No answer is added between the two flushes, so ids 301 and 302 can only come from what the
  // container kept in memory.
  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  EXPECT_EQ(StoredIds(reader, false) + StoredIds(reader, true), 2u);
  reader.Close();
}

TEST_F(FlushTest, WhileStoppedWhatCouldNotBeSavedStaysInMemory) {
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key", 1, 0), S_OK);
  AskForCopy(0x01);
  ASSERT_EQ(AddAll(), S_OK);
  // Stop is weaker than UnInit: the container still accepts a flush afterwards and answers S_OK,
  // whereas one that was never initialised answers E_FAIL.
  ASSERT_EQ(container_->Stop(), S_OK);
  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  EXPECT_EQ(QueuedFiles(reader), 1u) << "saved rows leave the list";
  reader.Close();
}

TEST_F(FlushTest, ChannelsAreWrittenWhenDeclaredAndReadBack) {
  // Two wake-ups for three calls: the first declares the channel, the second changes only its hold
  // flag and wakes nobody, and the third declares another channel.
  EXPECT_CALL(logic_, ForceWork()).Times(2);
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key-1", 0, 0), S_OK);
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key-1", 0, 1), S_OK) << "only the hold flag: no wake-up";
  ASSERT_EQ(container_->SetChannelInfo(u"other", u"key-2", 1, 0), S_OK);
  // Success is 1 here and in GetChannelMap, not S_OK, so a comparison with S_OK would take it for
  // a failure.
  ASSERT_EQ(container_->UpdateChannelInfo(false), 1);
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  ZQBWChannelMap stored;
  ASSERT_TRUE(reader.GetAllChannelInfo(stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[kChannel].key, u"key-1");
  EXPECT_EQ(stored[kChannel].autoUpload, 0);
  EXPECT_EQ(stored[u"other"].autoUpload, 1);
  ZQBWChannelMap copy;
  ASSERT_EQ(container_->GetChannelMap(&copy), 1);
  // The hold flag is checked on the container's own map: the second SetChannelInfo took effect
  // although it caused no wake-up.
  EXPECT_EQ(copy[kChannel].hold, 1);
  reader.Close();
}

TEST_F(FlushTest, ZqsAnswersGoToTheLevelCacheOrThePendingWhiteSigns) {
  CountedMock<MockZQSSignFileManager> zqs{{IID_IZQSSignFileManager}};
  site_.Add(IID_IZQSSignFileManager, &zqs);
  // The sign file manager joins the site after SetUp has started the container, so the container
  // is initialised again to pick it up.
  ASSERT_EQ(container_->UnInit(), S_OK);
  ASSERT_EQ(container_->Init(&site_), S_OK);
  const auto whiteSign = KeyOf(0x31), cachedSign = KeyOf(0x32), neither = KeyOf(0x33), failed = KeyOf(0x34);
  // WillOnce also guards the failed result below, which carries the same level and sign id:
  // passing it on as well would be a second call and fail the test.
  EXPECT_CALL(zqs, AddDetectResult(_, 0x20007u, 9u)).WillOnce(testing::Return(S_OK));
  EXPECT_CALL(logic_, ForceWork()).Times(testing::AtLeast(1));
  ZQSResult white{sizeof(ZQSResult), 0, 0x20007, 9, 0, nullptr};
  ZQSResult cached{sizeof(ZQSResult), 0, 0x10005, 0, 0, nullptr};
  // Level 0x5 differs from the cached 0x10005 only by 0x10000, and without it the result goes to
  // neither place. AddZQSResult still answers S_OK.
  ZQSResult plain{sizeof(ZQSResult), 0, 0x5, 0, 0, nullptr};
  ZQSResult error{sizeof(ZQSResult), static_cast<int32_t>(0xE0100006), 0x20007, 9, 0, nullptr};
  EXPECT_EQ(container_->AddZQSResult(whiteSign.data(), &white), S_OK);
  EXPECT_EQ(container_->AddZQSResult(cachedSign.data(), &cached), S_OK);
  EXPECT_EQ(container_->AddZQSResult(neither.data(), &plain), S_OK);
  EXPECT_EQ(container_->AddZQSResult(failed.data(), &error), S_OK);

  uint32_t level = 0;
  uint8_t found = 0;
  ASSERT_EQ(cache_->GetZQSLevelByCache(cachedSign.data(), &level, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(level, 0x10005u);
  ASSERT_EQ(cache_->GetZQSLevelByCache(neither.data(), &level, &found), S_OK);
  EXPECT_EQ(found, 0);

  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  ZQBWLogicDataMgt reader;
  OpenReader(reader);
  ASSERT_EQ(reader.BeginGetZQSWhiteSignInfo(), S_OK);
  std::vector<ZQSSignRecord> stored;
  ASSERT_EQ(reader.ReadZQSWhiteSigns(stored), S_OK);
  // Passing false keeps the rows, which the first pass of the loop below relies on when it expects
  // to find one sign.
  ASSERT_EQ(reader.EndSaveZQSWhiteSignInfo(false), S_OK);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].signId, 9u);
  EXPECT_EQ(std::memcmp(stored[0].sign, whiteSign.data(), 16), 0);
  reader.Close();

  // The container's own reader hands out the same sign, and clearing it empties the store.
  for (const size_t expected : {1u, 0u}) {
    IZQBWSignDbReader* signs = nullptr;
    ASSERT_EQ(container_->CreateZQSWhiteSignReader(&signs), S_OK);
    SignDbRecords records;
    EXPECT_EQ(signs->Read(&records), S_OK);
    EXPECT_EQ(records.zqs.size(), expected);
    EXPECT_EQ(signs->Finish(true), S_OK);
  }
  ASSERT_EQ(container_->UnInit(), S_OK);
  IZQBWSignDbReader* afterUnInit = nullptr;
  EXPECT_EQ(container_->CreateWhiteSignReader(&afterUnInit), E_FAIL);
  EXPECT_EQ(afterUnInit, nullptr);
}

TEST_F(FlushTest, CleanUpRemovesCopiesFromTheirSeventhDayOn) {
  const std::string folder = WideToUtf8(SampleFolder());
  std::ofstream(folder + "/zvf0001.tmp") << "old";
  struct stat st {};
  ASSERT_EQ(stat((folder + "/zvf0001.tmp").c_str(), &st), 0);
  // The kernel stamps the file with real time, not with the manual clock, so the clock is set
  // relative to that stamp.
  const int64_t created = st.st_ctime;
  // Seven days are 7 * 86400 = 604800 seconds. At 604799 the copy stays and at 604800 it goes, so
  // the limit itself counts as expired.
  clock_.SetUnixTime(created + 604799);
  ASSERT_EQ(container_->CleanUp(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(folder + "/zvf0001.tmp"));
  clock_.SetUnixTime(created + 604800);
  ASSERT_EQ(container_->CleanUp(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(folder + "/zvf0001.tmp"));
}

// --- A second process reads what the flush wrote -------------------------------------------------

ZQBW_CHILD_ROUTINE(ReadLogicDatabases) {
  // The parent's time, or opening would expire its rows.
  ZManualClock clock(1000000, kContainerNow);
  ZQBWLogicDataMgt reader;
  const WString uploadDb = Utf8ToWide(args.at(0)), baseDb = Utf8ToWide(args.at(1));
  // Codes 1 to 4 tell which read failed. They end the routine before anything is sent, so the
  // parent then gets no line.
  if (reader.SetParams(604800, 259200, uploadDb.c_str(), baseDb.c_str()) != S_OK) return 1;
  UploadRecordList files, md5s;
  if (reader.GetData(files, 100, 0xFFFFFFFF, kChannel) != S_OK) return 2;
  if (reader.GetUploadMd5Data(md5s, 100, 0xFFFFFFFF, kChannel) != S_OK) return 3;
  std::vector<uint32_t> black;
  if (reader.GetSignIds(false, &black) != S_OK) return 4;
  // The line starts with three counts: file rows, MD5 rows and black sign ids, the last taken from
  // the leading element of the vector.
  std::string rows = std::to_string(files.size()) + " " + std::to_string(md5s.size()) + " " +
                     std::to_string(black.empty() ? 0 : black[0]);
  for (const UploadRecord& file : files) {
    rows += " file:" + file.ticket + "," + file.md5 + "," + std::to_string(file.status) + "," +
            std::to_string(file.filetype());
  }
  for (const UploadRecord& md5 : md5s) {
    rows +=
        " md5:" + std::to_string(md5.status) + "," + std::to_string(md5.filetype()) + "," + WideToUtf8(md5.realname);
  }
  SendToParent(rows);
  reader.Close();
  return 0;
}

TEST_F(FlushTest, AnotherProcessReadsWhatTheFlushWrote) {
  config_.upBlackLogEnabled = 1;
  EXPECT_CALL(signLibrary_, AddLocalResult(_, _, _)).Times(testing::AnyNumber());
  ASSERT_EQ(container_->SetChannelInfo(kChannel, u"key", 1, 0), S_OK);
  AskForCopy(0x01);
  // This answer supplies the single black sign id of the expected line. It does not ask for an
  // upload, so it adds no file row.
  Answer(kQueryTypeFull, kNetStatusBlack, 900, 0x03);
  // Another file, so that the full answers above do not mark it answered.
  NetDetectData& signOnly = Answer(kQueryTypeSignOnly, kNetStatusUnknown, 0, 0x02);
  const_cast<NetDetectFileItem*>(signOnly.item)->displayName = u"other.exe";
  ASSERT_EQ(AddAll(), S_OK);
  ASSERT_EQ(container_->FlushDataToDB(), S_OK);
  ChildProcess child;
  // The environment variable points the child at the parent's temporary application-data folder.
  ASSERT_TRUE(child.Start("ReadLogicDatabases", {WideToUtf8(config_.fileUploadDbFile), WideToUtf8(config_.baseDbFile)},
                          {"ZQBW_COMMON_APPDATA=" + appData_.folder()}));
  const auto line = child.Read(20000);
  ASSERT_TRUE(line);
  // The sample row: its ticket, the file's MD5, waiting (the channel uploads on its own), from the
  // private copy; the queued sign-only file: waiting for its full query, from its own path.
  EXPECT_EQ(*line, "1 1 1 file:ticket,01010101010101010101010101010101,4,1 md5:4,0,other.exe");
  ASSERT_TRUE(child.WaitForExit(10000));
  EXPECT_EQ(child.exit_code(), 0);
}

}  // namespace

namespace {

// Not a DataContainerTest, whose SetUp would start the rig before the folder can be put in the
// database's place.
TEST(DataContainerDatabases, UnopenableDatabasesKeepResultsInMemoryUntilTheyOpen) {
  ZScopedAppData appData;
  ZManualClock clock(1000000, kContainerNow);
  DataContainerRig rig(appData.folder() + "/data/");
  FakeConfig& config = rig.config;
  config.upBlackLogEnabled = 1;
  // A folder where the base database belongs: it cannot be opened, and it is not damage to repair.
  std::filesystem::create_directories(WideToUtf8(config.baseDbFile));
  ASSERT_EQ(rig.Start(), S_OK);
  IZQBWDataContainer* container = rig.container.get();

  EXPECT_EQ(container->AddBlackSignId(501), S_OK);
  EXPECT_EQ(container->FlushDataToDB(), E_FAIL);
  EXPECT_TRUE(std::filesystem::is_directory(WideToUtf8(config.baseDbFile))) << "nothing is deleted";

  // remove deletes a folder only when it is empty and throws otherwise, so this also shows that
  // nothing was created inside it.
  std::filesystem::remove(WideToUtf8(config.baseDbFile));
  EXPECT_EQ(container->FlushDataToDB(), S_OK);
  ZQBWLogicDataMgt reader;
  ASSERT_EQ(reader.SetParams(604800, 259200, config.fileUploadDbFile.c_str(), config.baseDbFile.c_str()), S_OK);
  std::vector<uint32_t> black;
  ASSERT_EQ(reader.GetSignIds(false, &black), S_OK);
  // The leading 1 is the count. Id 501 was accepted while the database could not be opened and
  // survived the failed flush.
  EXPECT_EQ(black, (std::vector<uint32_t>{1, 501}));
  reader.Close();
  rig.Stop();
}

}  // namespace
