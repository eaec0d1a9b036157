/*
 * Builds encrypted sample archives with ZSampleArchive and reads them back with two other readers.
 * Create opens an archive under a key, AddFile and AddText register entries, and Close reads the
 * file objects and writes the result, so failures of the content show up only at Close. On failure
 * Close reports the index of the entry to blame, or -1 if none is, and leaves no file behind. The
 * files are reference-counted objects that the archive and the test hold together.
 */
#include "cloud/sample_archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/memory_file.h"
#include "support/sample_archive_reader.h"
#include "support/subprocess_runner.h"
#include "support/temp_dir.h"

namespace {

constexpr char kKey[] = "Zq7mB2xR9pL4tW6n";

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file object the archive holds; the test keeps its own reference to adjust it.
struct HeldFile {
  // The new object's first reference belongs to this holder and is given back in the destructor;
  // the archive takes and drops references of its own.
  explicit HeldFile(const std::string& content) : file(new MemoryFile(Bytes(content))) {}
  ~HeldFile() { file->Release(); }
  MemoryFile* file;
};

class SampleArchiveTest : public testing::TestWithParam<bool> {
 protected:
  TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::string path_ = dir_.File("zbw-archive");
};

TEST_P(SampleArchiveTest, OpensWithTheKeyInLibzipAndUnzip) {
  const bool compress = GetParam();
  const std::string big(300000, 'x');
  HeldFile first("first file\n"), second(big);
  {
    std::ofstream(path_) << "";  // the work file exists before the archive is written over it
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  }
  ZSampleArchive archive;
  ASSERT_TRUE(archive.Create(path_, kKey, compress));
  ASSERT_TRUE(archive.AddFile("1@2_first.txt", first.file, 11));
  ASSERT_TRUE(archive.AddFile("1@2_second.bin", second.file, big.size()));
  // The refused duplicate leaves the archive usable: entryCount is still 3 after desc.json, and
  // the later Close succeeds.
  EXPECT_FALSE(archive.AddFile("1@2_first.txt", first.file, 11)) << "a name is added once";
  ASSERT_TRUE(archive.AddText("desc.json", "{}\n"));
  EXPECT_EQ(archive.entryCount(), 3u);
  // Taken while the archive is still open, as an upper limit for the size that Close will write.
  const uint64_t bound = archive.SizeBound();
  ASSERT_TRUE(archive.Close());
  EXPECT_FALSE(archive.isOpen());

  const std::string bytes = ReadAll(path_);
  EXPECT_LE(bytes.size(), bound);
  if (compress) {
    // 300000 equal bytes deflate to far less than a tenth, so this tells real compression from an
    // archive that merely says it compresses.
    EXPECT_LT(bytes.size(), big.size() / 10);
  }
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the archive keeps the work file's mode";

  std::vector<SampleArchiveEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadSampleArchive(bytes, kKey, entries, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "1@2_first.txt");
  EXPECT_EQ(entries[0].content, "first file\n");
  EXPECT_EQ(entries[1].content, big);
  EXPECT_EQ(entries[2].name, "desc.json");
  for (const auto& e : entries) {
    EXPECT_TRUE(e.encrypted) << e.name;
    EXPECT_EQ(e.stored, !compress) << e.name;
  }
  EXPECT_FALSE(ReadSampleArchive(bytes, "wrong key", entries, error));

  // A second, independent reader: -p writes the entry to standard output, so the output can be
  // compared directly with the content.
  const ProgramResult listed = RunProgram({"unzip", "-P", kKey, "-p", path_, "1@2_first.txt"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.output, "first file\n");
  EXPECT_NE(RunProgram({"unzip", "-P", "wrong", "-p", path_, "desc.json"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(StoredAndCompressed, SampleArchiveTest, testing::Bool());

TEST(SampleArchive, AFileThatShrankFailsTheCloseAndNamesItsEntry) {
  TempDir dir;
  const std::string path = dir.File("zbw-shrunk");
  HeldFile whole("complete"), shrunk("short");
  ZSampleArchive archive;
  ASSERT_TRUE(archive.Create(path, kKey, false));
  ASSERT_TRUE(archive.AddFile("a", whole.file, 8));
  ASSERT_TRUE(archive.AddFile("b", shrunk.file, 4096));  // it was 4096 bytes when it was added
  // -2 is a value Close does not report in these tests, so an untouched variable can be told from
  // entry 0 and from -1.
  int failed = -2;
  EXPECT_FALSE(archive.Close(&failed));
  // Entry "b" promised 4096 bytes but delivers the 5 of "short". Its index is 1, counted from 0 in
  // the order of adding.
  EXPECT_EQ(failed, 1);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing half-written is left";
  EXPECT_EQ(whole.file->refs(), 1u) << "the archive let go of its files";
}

TEST(SampleArchive, AFailingReadFailsTheClose) {
  TempDir dir;
  HeldFile file(std::string(10000, 'z'));
  // Reads break halfway through the 10000 bytes, so the failure comes from the file object after
  // it was added without error.
  file.file->FailReadsPast(5000);
  ZSampleArchive archive;
  ASSERT_TRUE(archive.Create(dir.File("zbw-failing"), kKey, true));
  ASSERT_TRUE(archive.AddFile("a", file.file, 10000));
  int failed = -2;
  EXPECT_FALSE(archive.Close(&failed));
  EXPECT_EQ(failed, 0);
}

// A full disk, made with a file-size limit in a child process: the close fails without blaming
// an entry, and nothing is left behind.
TEST(SampleArchive, AFullDiskFailsWithoutNamingAnEntry) {
  TempDir dir;
  const std::string path = dir.File("zbw-full");
  // The size limit holds for a whole process and would hit the other tests too, so it is set in a
  // child. Exit codes 10 to 13 tell which step went wrong.
  const ChildOutcome child = RunInChild([&] {
    // Going over the limit raises SIGXFSZ, which kills the process by default; ignored, it lets
    // the write fail with an error that Close can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    HeldFile file(std::string(100000, 'q'));
    ZSampleArchive archive;
    // Stored without compression, because 100000 equal characters would deflate to less than the
    // 4096-byte limit and the write would succeed.
    if (!archive.Create(path, kKey, false) || !archive.AddFile("a", file.file, 100000)) return 11;
    int failed = -2;
    if (archive.Close(&failed)) return 12;
    if (failed != -1 || archive.lastError().empty()) return 13;
    return 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no temporary file is left";
}

}  // namespace
