// The two handle streams: ZQWin32File calls the system, Safe_ZQFile the provider table (empty in
// this program, so the system as well) and logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include "common/handle_file.h"
#include "platform/logger.h"
#include "common/safe_zqfile.h"
#include "common/zqwin32_file.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "test_files.h"

namespace {

using fileapi::FILE_SHARE_DELETE;
using fileapi::FILE_SHARE_READ;
using fileapi::FILE_SHARE_WRITE;

// One directory serves the whole run. It is made on the first call, so the environment that opens
// the log and the test that reads it back agree on the path.
TempDir& LogDir() {
  static TempDir dir;
  return dir;
}

// Safe_ZQFile logs at the normal level only: fix the process logger there before any test runs.
class NormalLevelLog : public ::testing::Environment {
 public:
  // The first GetLogger call in a process fixes level and file, so this one must come before any
  // stream logs. A later call with other arguments gets the same logger.
  void SetUp() override { GetLogger(LOG_NORMAL, Utf8ToWide(LogDir().File("streams.log")).c_str()); }
};
// Registered during static initialisation, so it is in place before the tests are started.
// GoogleTest owns the environment and deletes it; the pointer here must not be deleted.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new NormalLevelLog);

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Typed fixture: each TYPED_TEST body below runs once per stream class, so both must give the same
// results and error codes. GoogleTest builds a new fixture for each test, and with it a new dir_.
template <typename Stream>
class HandleFileTest : public ::testing::Test {
 protected:
  ZRefPtr<IZQFile> NewStream() { return ZRefPtr<IZQFile>(new Stream()); }
  HRESULT Open(IZQFile* s, const std::string& path, uint32_t flags) { return s->Open(Utf8ToWide(path).c_str(), flags); }
  TempDir dir_;
};

using StreamTypes = ::testing::Types<ZQWin32File, Safe_ZQFile>;
TYPED_TEST_SUITE(HandleFileTest, StreamTypes);

// One row of the open-flag table. writable says whether a Write succeeds, truncates whether old
// content is gone after the open, and share is the mode that CreateFileArgsForOpenFlags must
// derive from the flags.
struct FlagCase {
  const char* name;
  uint32_t flags;
  bool existsBefore;
  bool opens;
  bool writable;
  bool truncates;
  bool deletedOnClose;
  uint32_t share;
};

constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The bits combine: 0x21 is 0x01 (writable) with 0x20 (others may only read). 0x02 alone creates
// the file but leaves the stream read-only. With 0x10 the share mode is 0 even when 0x20 is also
// set, and an existing file is emptied.
const FlagCase kFlagCases[] = {
    {"read existing", 0x00, true, true, false, false, false, kShareAll},
    {"read missing", 0x00, false, false, false, false, false, kShareAll},
    {"read-write existing", 0x01, true, true, true, false, false, kShareAll},
    {"read-write missing", 0x01, false, false, false, false, false, kShareAll},
    {"create missing, read only", 0x02, false, true, false, false, false, kShareAll},
    {"create truncates existing", 0x02, true, true, false, true, false, kShareAll},
    {"create read-write", 0x03, true, true, true, true, false, kShareAll},
    {"others read only", 0x21, true, true, true, false, false, FILE_SHARE_READ},
    {"temporary", 0x10, false, true, true, false, true, 0},
    {"temporary ignores other flags", 0x10 | 0x20, true, true, true, true, true, 0},
};

TYPED_TEST(HandleFileTest, OpenFlagTable) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.name);
    const std::string path = this->dir_.File("flags.bin");
    // The rows share one path, so what the former row left must go before existsBefore can hold
    // for this one.
    std::remove(path.c_str());
    if (c.existsBefore) WriteBytes(path, Bytes("old content"));
    // The share mode cannot be seen through the stream, so it is checked on the derived arguments.
    EXPECT_EQ(CreateFileArgsForOpenFlags(c.flags).share, c.share);

    ZRefPtr<IZQFile> s = this->NewStream();
    ASSERT_EQ(this->Open(s.get(), path, c.flags), c.opens ? S_OK : E_FAIL);
    // The rows that fail start without a file, and a refused open must not leave one behind.
    if (!c.opens) {
      EXPECT_FALSE(PathExists(path));
      continue;
    }
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), S_OK);
    // "old content" is 11 bytes; a truncating open or a newly made file reports 0.
    EXPECT_EQ(size, c.existsBefore && !c.truncates ? 11u : 0u);
    uint32_t written = 0;
    // The position after an open is 0, so on a file that keeps its content this overwrites "old"
    // with "new", which the first-byte check below relies on.
    EXPECT_EQ(s->Write("new", 3, &written), c.writable ? S_OK : E_FAIL);
    EXPECT_TRUE(PathExists(path));
    // Dropping the last reference closes the file. A temporary file is still there just before
    // this line and gone after it.
    s.reset();
    EXPECT_EQ(PathExists(path), !c.deletedOnClose);
    if (c.writable && !c.deletedOnClose) {
      EXPECT_EQ(ReadBytes(path)[0], 'n');
    }
  }
}

TYPED_TEST(HandleFileTest, OpenRefusesBadPathsAndNonFiles) {
  ZRefPtr<IZQFile> s = this->NewStream();
  EXPECT_EQ(s->Open(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(s->Open(u"", 0), E_FAIL);
  // A directory can be opened for reading on POSIX systems, so the stream has to refuse it by
  // itself.
  EXPECT_EQ(this->Open(s.get(), this->dir_.path(), 0), E_FAIL);
  // A FIFO would block the opener until a writer appears; it must fail at once instead.
  const std::string fifo = this->dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return this->Open(s.get(), fifo, 0); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(opened.get(), E_FAIL);
}

TYPED_TEST(HandleFileTest, SeekPositionAndSizeAboveFourGiB) {
  const uint64_t fourGiB = 0x100000000ull;
  const uint64_t size = fourGiB + 0x10000;
  const std::string path = this->dir_.File("sparse.bin");
  // The two markers lie on either side of the 32-bit limits: one past 4 GiB, one at 2 GiB, where a
  // signed 32-bit offset would turn negative. The file is sparse, so the 4 GiB take up next to no
  // disk space.
  ASSERT_TRUE(MakeSparseFile(path, size, {{fourGiB + 10, Bytes("HIGH")}, {0x80000000ull, Bytes("MID")}}));
  ZRefPtr<IZQFile> s = this->NewStream();
  ASSERT_EQ(this->Open(s.get(), path, ZQFILE_READWRITE), S_OK);

  uint64_t pos = 0;
  EXPECT_EQ(s->Seek(0, 0, ZQFILE_END, &pos), S_OK);
  EXPECT_EQ(pos, size);
  uint64_t reported = 0;
  EXPECT_EQ(s->GetSize(&reported), S_OK);
  EXPECT_EQ(reported, size);
  // The low and high halves form one signed 64-bit offset. Both at -1 give -1, which lies before
  // the start of the file.
  EXPECT_EQ(s->Seek(-1, -1, ZQFILE_BEGIN, &pos), E_FAIL);
  EXPECT_EQ(s->Seek(0, 0, 3, &pos), E_FAIL);

  char buf[4] = {};
  uint32_t got = 0;
  // Low 10 and high 1 give 0x100000000 + 10, where "HIGH" was placed. Reading its four bytes then
  // moves the position to 4 GiB + 14.
  ASSERT_EQ(s->Seek(10, 1, ZQFILE_BEGIN, &pos), S_OK);
  EXPECT_EQ(pos, fourGiB + 10);
  ASSERT_EQ(s->Read(buf, 4, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "HIGH");
  EXPECT_EQ(s->GetPosition(&pos), S_OK);
  EXPECT_EQ(pos, fourGiB + 14);
  // Low -14 with high -1 is the 64-bit value -14, so the position goes from 4 GiB + 14 back to
  // exactly 4 GiB. A high half of 0 would mean a jump forward.
  EXPECT_EQ(s->Seek(-14, -1, ZQFILE_CURRENT, &pos), S_OK);
  EXPECT_EQ(pos, fourGiB);

  // ReadAt moves the stream position too: it ends behind the bytes read, at 0x80000000 + 3, and
  // does not return to 4 GiB. Callers that mix it with Read must seek again.
  ASSERT_EQ(s->ReadAt(0x80000000u, 0, buf, 3, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "MID");
  EXPECT_EQ(s->GetPosition(&pos), S_OK);
  EXPECT_EQ(pos, 0x80000003ull);

  uint64_t newSize = 0;
  // SetSize also moves the position to the new end, here from 0x80000003 to 4 GiB + 1.
  EXPECT_EQ(s->SetSize(1, 1, &newSize), S_OK);
  EXPECT_EQ(newSize, fourGiB + 1);
  EXPECT_EQ(s->GetPosition(&pos), S_OK);
  EXPECT_EQ(pos, fourGiB + 1);
  EXPECT_EQ(s->SetSize(0, -1, &newSize), E_FAIL);
  s.reset();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The refused negative size has left the file as the successful call made it.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), fourGiB + 1);
}

TYPED_TEST(HandleFileTest, ArgumentAndClosedStreamErrors) {
  ZRefPtr<IZQFile> closed = this->NewStream();
  char buf[8];
  uint32_t n = 0;
  uint64_t v = 0;
  // A stream that was never opened answers E_FAIL to every call here, even though the arguments
  // are good.
  EXPECT_EQ(closed->Read(buf, 8, &n), E_FAIL);
  EXPECT_EQ(closed->Write(buf, 8, &n), E_FAIL);
  EXPECT_EQ(closed->Seek(0, 0, ZQFILE_BEGIN, &v), E_FAIL);
  EXPECT_EQ(closed->GetPosition(&v), E_FAIL);
  EXPECT_EQ(closed->GetSize(&v), E_FAIL);
  EXPECT_EQ(closed->SetSize(0, 0, &v), E_FAIL);
  EXPECT_EQ(closed->Flush(), E_FAIL);
  EXPECT_EQ(closed->ReadAt(0, 0, buf, 8, &n), E_FAIL);

  const std::string path = this->dir_.File("args.bin");
  WriteBytes(path, Bytes("0123456789"));
  ZRefPtr<IZQFile> s = this->NewStream();
  ASSERT_EQ(this->Open(s.get(), path, 0), S_OK);
  EXPECT_EQ(s->Read(nullptr, 8, &n), E_FAIL);
  EXPECT_EQ(s->Write(nullptr, 8, &n), E_FAIL);
  EXPECT_EQ(s->GetSize(nullptr), E_FAIL);
  // On an open stream ReadAt reports a negative offset, a null buffer or a zero count as
  // E_INVALIDARG, whereas Read and Write answer a null buffer with E_FAIL.
  EXPECT_EQ(s->ReadAt(0, -1, buf, 8, &n), E_INVALIDARG);
  EXPECT_EQ(s->ReadAt(0, 0, nullptr, 8, &n), E_INVALIDARG);
  EXPECT_EQ(s->ReadAt(0, 0, buf, 0, &n), E_INVALIDARG);
  // A read-only handle cannot be flushed, as on Windows.
  EXPECT_EQ(s->Flush(), E_FAIL);

  ASSERT_EQ(s->Seek(0, 0, ZQFILE_END, nullptr), S_OK);
  // A value that Read cannot produce here, so the 0 below proves that the count is written at the
  // end of the file. Reaching the end is a success, not an error.
  n = 99;
  EXPECT_EQ(s->Read(buf, 8, &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s->Read(buf, 8, nullptr), S_OK);
}

TYPED_TEST(HandleFileTest, GetFileNameBufferRules) {
  ZRefPtr<IZQFile> s = this->NewStream();
  uint32_t len = 50;
  EXPECT_EQ(s->GetFileName(nullptr, nullptr), E_INVALIDARG);
  // Without a path the length is set to 0, not to 1 for an empty string; the 50 makes the change
  // visible.
  EXPECT_EQ(s->GetFileName(nullptr, &len), S_OK);
  EXPECT_EQ(len, 0u);

  const std::string path = this->dir_.File("name.bin");
  WriteBytes(path, Bytes("x"));
  ASSERT_EQ(this->Open(s.get(), path, 0), S_OK);
  const WString wide = Utf8ToWide(path);
  const uint32_t needed = static_cast<uint32_t>(wide.size() + 1);

  // Lengths count characters including the terminator. The '#' filling shows which of them were
  // written, and the four extra ones lie beyond the length passed in.
  std::vector<WCHAR> buf(needed + 4, u'#');
  // One character too few: the call still returns S_OK, reports the needed length and leaves the
  // buffer alone. Callers must compare lengths to notice that nothing was copied.
  len = needed - 1;
  EXPECT_EQ(s->GetFileName(buf.data(), &len), S_OK);
  EXPECT_EQ(len, needed);
  EXPECT_EQ(buf[0], u'#');

  len = needed;
  EXPECT_EQ(s->GetFileName(buf.data(), &len), S_OK);
  EXPECT_EQ(WString(buf.data()), wide);
  EXPECT_EQ(buf[needed], u'#');

  // The path is kept from the attempt on, even when the file cannot be opened.
  EXPECT_EQ(this->Open(s.get(), this->dir_.File("missing"), 0), E_FAIL);
  len = 0;
  EXPECT_EQ(s->GetFileName(nullptr, &len), S_OK);
  EXPECT_EQ(len, Utf8ToWide(this->dir_.File("missing")).size() + 1);
}

TYPED_TEST(HandleFileTest, ReopenClosesTheFormerFile) {
  const std::string temp = this->dir_.File("temp.bin"), other = this->dir_.File("other.bin");
  WriteBytes(other, Bytes("other"));
  ZRefPtr<IZQFile> s = this->NewStream();
  ASSERT_EQ(this->Open(s.get(), temp, ZQFILE_TEMPORARY), S_OK);
  ASSERT_EQ(s->Write("abc", 3, nullptr), S_OK);
  // Opening again on the same stream closes the temporary file first, which deletes it; the read
  // below then starts at the beginning of the new file.
  ASSERT_EQ(this->Open(s.get(), other, 0), S_OK);
  EXPECT_FALSE(PathExists(temp));
  char buf[8];
  uint32_t got = 0;
  ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "other");
}

TYPED_TEST(HandleFileTest, FilesThatShrinkOrVanishWhileOpen) {
  const std::string path = this->dir_.File("shrinks.bin");
  WriteBytes(path, std::vector<uint8_t>(10000, 7));
  ZRefPtr<IZQFile> s = this->NewStream();
  ASSERT_EQ(this->Open(s.get(), path, 0), S_OK);
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  std::vector<uint8_t> buf(200);
  uint32_t got = 99;
  // Offset 5000 now lies past the end at 100, which gives S_OK with 0 bytes. From offset 50 only
  // 50 of the 200 bytes asked for remain.
  EXPECT_EQ(s->ReadAt(5000, 0, buf.data(), 200, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(s->ReadAt(50, 0, buf.data(), 200, &got), S_OK);
  EXPECT_EQ(got, 50u);

  // An unlinked file lives on while it is open, so size and data must come from the handle and not
  // from the path.
  ASSERT_EQ(unlink(path.c_str()), 0);
  uint64_t size = 0;
  EXPECT_EQ(s->GetSize(&size), S_OK);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(s->ReadAt(0, 0, buf.data(), 200, &got), S_OK);
  EXPECT_EQ(got, 100u);
}

// The temporary file is removed at close only while its name still names it.
TEST(DeleteOnClose, LeavesAFileThatReplacedTheTemporaryOne) {
  TempDir dir;
  const std::string path = dir.File("t.tmp"), moved = dir.File("moved.tmp");
  ZRefPtr<IZQFile> s(new ZQWin32File());
  ASSERT_EQ(s->Open(dir.WideFile("t.tmp").c_str(), ZQFILE_TEMPORARY), S_OK);
  // The open handle follows the file to its new name, while the old name becomes free for an
  // unrelated file. Closing must delete neither.
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  WriteBytes(path, Bytes("someone else's"));
  s.reset();
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(PathExists(moved));
}

TEST(SafeZQFileLog, LogsEveryOpenAndClose) {
  TempDir dir;
  const std::string path = dir.File("logged.bin");
  WriteBytes(path, Bytes("x"));
  ZRefPtr<IZQFile> s(new Safe_ZQFile());
  ASSERT_EQ(s->Open(Utf8ToWide(path).c_str(), 0), S_OK);
  // This failure has to be logged with code 2, the system's number for a file that was not found.
  EXPECT_EQ(s->Open(dir.WideFile("missing.bin").c_str(), 0), E_FAIL);
  s.reset();
  // The logger still has this file open, so the lines must have reached it without a close. Other
  // tests log here as well, which is why the text is searched and not compared whole.
  std::ifstream log(LogDir().File("streams.log"));
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Safe_ZQFile::Open] ErrorCode:0, FileName:" + path + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Safe_ZQFile::Close] FileName:" + path + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Safe_ZQFile::Open] ErrorCode:2, FileName:" + dir.File("missing.bin")), std::string::npos)
      << text;
}

}  // namespace
