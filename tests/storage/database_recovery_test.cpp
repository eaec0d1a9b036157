// What opening the logic databases does with every kind of bad file at the path: only a damaged
// file is deleted and made anew; a file keyed with another key, a plain database, a folder, a
// FIFO, a read-only folder or a full disk give a failed open and a log line, and nothing is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "logic_db_fixture.h"
#include "platform/logger.h"
#include "platform/object_names.h"
#include "sqlite_test_support.h"
#include "support/subprocess_runner.h"

namespace {

// A keyed upload database with enough queued rows to span many pages.
void MakeFilledDatabase(const std::string& folder) {
  ZQBWLogicDataMgt mgt;
  ASSERT_EQ(S_OK,
            mgt.SetParams(kDefaultFileQueueExpiry, kDefaultMd5QueueExpiry, Utf8ToWide(folder + "/zqbwfile.dat").c_str(),
                          Utf8ToWide(folder + "/base.dat").c_str()));
  UploadRecordList list;
  for (int i = 0; i < 200; ++i) list.push_back(FileRecord(kUploadWaiting, i, "a-long-enough-ticket-text"));
  ASSERT_EQ(S_OK, mgt.ExcuteSaveData(list, u"c"));
  // Closed before returning, so that the cases damage a file this object no longer has open.
  mgt.Close();
}

// Opening for both reading and writing keeps the existing contents; writing alone would truncate
// the file. The bytes are replaced in place, and the length stays the same as long as the range
// lies inside the file.
void Overwrite(const std::string& path, size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One bad state of the path. prepare builds it before the open, and recreated picks which of the
// two outcomes the test demands.
struct RecoveryCase {
  const char* name;
  std::function<void(const std::string& folder, const std::string& path)> prepare;
  bool recreated;  // else the open fails and the path is left as it was
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseRecoveryTest : public testing::TestWithParam<RecoveryCase> {
 protected:
  // Sends the log into the test's own folder, where the failing cases look for a line with the
  // database path.
  void SetUp() override { GetLogger(LOG_NORMAL, Utf8ToWide(dir_.File("test.log")).c_str()); }

  TempDir dir_;
};

TEST_P(DatabaseRecoveryTest, OnlyDamagedFilesAreMadeAnew) {
  const RecoveryCase& c = GetParam();
  const std::string path = dir_.File("zqbwfile.dat");
  const std::string neighbour = dir_.File("neighbour.txt");
  c.prepare(dir_.path(), path);
  WriteBytes(neighbour, "left alone");
  // Contents are compared for regular files alone: a folder has none, and reading a FIFO with no
  // writer would block the test.
  const bool wasFile = std::filesystem::is_regular_file(path);
  const std::string before = wasFile ? FileBytes(path) : std::string();

  ZQBWLogicDataMgt mgt;
  const HRESULT result = mgt.SetParams(kDefaultFileQueueExpiry, kDefaultMd5QueueExpiry, Utf8ToWide(path).c_str(),
                                       dir_.WideFile("zqbwbase.dat").c_str());
  // Closed before the checks, since they read the same file through a separate connection.
  mgt.Close();
  if (c.recreated) {
    EXPECT_EQ(S_OK, result);
    // Opening with DatabaseKey shows that the new file is keyed properly, and a count of 0 shows
    // that the 200 old rows are gone and the table exists.
    EXPECT_EQ("0\n", SqlcipherOutput(path, DatabaseKey(), "select count(*) from tb_up_file;"));
    EXPECT_FALSE(std::filesystem::exists(path + "-badfile"));
  } else {
    EXPECT_EQ(ZQBW_E_LOGIC_DB_UNAVAILABLE, result);
    EXPECT_EQ(wasFile, std::filesystem::is_regular_file(path));
    if (wasFile) EXPECT_EQ(before, FileBytes(path));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(std::string::npos, FileBytes(dir_.File("test.log")).find(path)) << "no log line names the file";
  }
  EXPECT_EQ("left alone", FileBytes(neighbour));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DatabaseRecoveryTest,
    testing::Values(
        RecoveryCase{"Truncated",
                     [](const std::string& folder, const std::string& path) {
                       MakeFilledDatabase(folder);
                       // SQLite page sizes are powers of two from 512 up, so a file of 1500 bytes
                       // ends in the middle of a page.
                       std::filesystem::resize_file(path, 1500);
                     },
                     true},
        RecoveryCase{"ZeroFilled",
                     [](const std::string&, const std::string& path) { WriteBytes(path, std::string(4096, '\0')); },
                     true},
        RecoveryCase{"OverwrittenPage",
                     [](const std::string& folder, const std::string& path) {
                       MakeFilledDatabase(folder);
                       // Replaces bytes 5000 to 5299 and leaves the start and the length of the
                       // file as they were, so the damage can't be noticed from either of those.
                       Overwrite(path, 5000, std::string(300, 'X'));
                     },
                     true},
        RecoveryCase{"MarkedDamaged",
                     [](const std::string& folder, const std::string& path) {
                       MakeFilledDatabase(folder);
                       // The database itself is intact here. The marker file beside it is enough
                       // to have it replaced, and the marker must be gone afterwards.
                       WriteBytes(path + "-badfile", "");
                     },
                     true},
        RecoveryCase{"KeyedWithAnotherKey",
                     [](const std::string&, const std::string& path) {
                       // A sound database that our key can't open. It must not be taken for a
                       // damaged one, because recreating it would destroy data that its own key
                       // still reads.
                       ASSERT_NE("error", SqlcipherOutput(path, "another-key-x",
                                                          "create table t(a); insert into t "
                                                          "values(1);"));
                     },
                     false},
        RecoveryCase{"PlainUnencryptedDatabase",
                     [](const std::string&, const std::string& path) {
                       ASSERT_NE("error", SqlcipherOutput(path, "", "create table t(a); insert into t values(1);"));
                     },
                     false},
        RecoveryCase{"Directory", [](const std::string&, const std::string& path) { mkdir(path.c_str(), 0755); },
                     false},
        RecoveryCase{"Fifo", [](const std::string&, const std::string& path) { mkfifo(path.c_str(), 0644); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs body in a child that may write files of at most limitBytes.
int WithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body) {
  // The limit is set in a child because it applies to the whole process, and an unprivileged
  // process can't raise a lowered hard limit again.
  return RunInChild([&] {
           // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error,
           // which the database code can then report.
           signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{limitBytes, limitBytes};
           if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
           return body();
         })
      .status;
}

// A full disk fails the writes and reports it; it never deletes what is stored.
TEST(DatabaseFullDisk, FailedWritesAreReportedAndStoredRowsStay) {
  TempDir dir;
  MakeFilledDatabase(dir.path());
  const std::string path = dir.File("zqbwfile.dat");
  const WString base = dir.WideFile("base.dat");
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(path));
  // The limit holds for each file separately. Taking the larger of the two sizes leaves room to
  // rewrite what is there, while the larger file can't grow at all.
  const rlim_t limit = std::max<rlim_t>(size, static_cast<rlim_t>(std::filesystem::file_size(dir.File("base.dat"))));
  EXPECT_EQ(0, WithFileSizeLimit(limit, [&] {
              ZQBWLogicDataMgt mgt;
              if (mgt.SetParams(kDefaultFileQueueExpiry, kDefaultMd5QueueExpiry, Utf8ToWide(path).c_str(),
                                base.c_str()) != S_OK) {
                return 1;
              }
              std::vector<uint32_t> ids;
              for (uint32_t i = 0; i < 5000; ++i) ids.push_back(i);
              // On failure the caller's list must still hold its 5000 ids, so that they are not
              // lost and can be saved later.
              if (mgt.SaveSignIds(ids) != E_FAIL || ids.size() != 5000) return 2;
              UploadRecordList list;
              for (int i = 1000; i < 1400; ++i) list.push_back(FileRecord(kUploadWaiting, i, "another-long-ticket"));
              if (mgt.ExcuteSaveData(list, u"c") != E_FAIL) return 3;
              for (const UploadRecord& record : list) {
                // A failed batch marks all of its 400 records, so no record looks stored when the
                // batch was not.
                if (record.status != kUploadNotSaved) return 4;
              }
              mgt.Close();
              return 0;
            }));
  // The counts are read outside the limited child. Exactly 200 and 0 mean that neither failed
  // batch left some of its rows behind.
  EXPECT_EQ("200\n", SqlcipherOutput(path, DatabaseKey(), "select count(*) from tb_up_file;"));
  EXPECT_EQ("0\n", SqlcipherOutput(dir.File("base.dat"), DatabaseKey(), "select count(*) from tb_sign_id;"));
}

TEST(DatabaseFullDisk, NewDatabaseThatCannotBeWrittenIsNotReportedOpen) {
  TempDir dir;
  const std::string path = dir.File("zqbwfile.dat");
  // With 1024 bytes per file the new database can't be set up. The child exits with 0 just when
  // SetParams reports it as unavailable.
  EXPECT_EQ(0, WithFileSizeLimit(1024, [&] {
              ZQBWLogicDataMgt mgt;
              return mgt.SetParams(1, 1, Utf8ToWide(path).c_str(), dir.WideFile("base.dat").c_str()) ==
                             ZQBW_E_LOGIC_DB_UNAVAILABLE
                         ? 0
                         : 1;
            }));
}

// A data folder the process may not write: the open fails and nothing appears there.
TEST(DatabaseReadOnlyFolder, OpenFailsAndCreatesNothing) {
  TempDir dir;
  ASSERT_FALSE(KernelObjectFolder().empty());  // made now, while it can be
  const std::string folder = dir.File("data");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0555));
  // The child may run as another user, who needs search permission on the parent folder. Otherwise
  // the open could fail for that reason and not because of the 0555 folder.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(0, RunInChild([&] {
                 // The superuser writes anywhere: the child gives up its rights first.
                 if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
                 ZQBWLogicDataMgt mgt;
                 return mgt.SetParams(1, 1, Utf8ToWide(folder + "/zqbwfile.dat").c_str(),
                                      Utf8ToWide(folder + "/zqbwbase.dat").c_str()) == ZQBW_E_LOGIC_DB_UNAVAILABLE
                            ? 0
                            : 1;
               }).status);
  // Empty means that no database and no side file, such as a journal or a marker, was left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
