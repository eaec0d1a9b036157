/*
 * Checks Win32-style file mappings made over POSIX file descriptors: sharing by name, growth of
 * the file, and the error left by a refused call. A test opens a file, turns its descriptor into a
 * mapping handle and maps a view of that handle; bytes written through one view must show in other
 * views of the same name, also in another process. GetLastError carries part of the outcome even
 * on success, so it is read right after the call it belongs to. One test uses a named mutex to
 * check how names become files.
 */
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/object_names.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "support/child_process.h"

namespace {

constexpr uint32_t kPatienceMs = 20000;
// Holds the parent's text at offset 0 and the child's at 64.
constexpr size_t kTableSize = 132;
constexpr uint32_t kUnknownProtection = 0x40;

// The process id keeps programs running side by side apart, the counter keeps calls within one
// process apart.
std::string TestFile(const char* what) {
  static std::atomic<int> counter{0};
  return WideToUtf8(GetCommonAppDataFolder()) + "/mapping-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + "-" + what;
}

// The file starts out empty even if it existed. When the content cannot be written, an empty
// ZUniqueFd is returned.
ZUniqueFd CreateFile(const std::string& path, const std::string& content = {}) {
  ZUniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!content.empty() && write(fd.get(), content.data(), content.size()) < 0) return ZUniqueFd();
  return fd;
}

// args: mapping name. Reads the text the parent wrote, then writes its own after it.
ZQBW_CHILD_ROUTINE(EditMappedTable) {
  // The child is given the name alone, neither path nor descriptor, so the name must lead it to
  // the same bytes.
  ZHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, 0, Utf8ToWide(args.at(0)).c_str()));
  if (!mapping) return 1;
  ZMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, kTableSize));
  if (!view) return 2;
  char* bytes = static_cast<char*>(view.get());
  SendToParent(std::string(bytes, strnlen(bytes, kTableSize)));
  // Ten letters and the closing zero. Offset 64 leaves the parent's text untouched.
  std::memcpy(bytes + 64, "from child", 11);
  return 0;
}

TEST(FileMappingTest, TwoProcessesShareTheBytesOfOneNamedMappingAndTheFileHoldsThem) {
  const std::string path = TestFile("table");
  const std::string name = "{A34AE59E-F7C9-45ec-B34E-81C27383829F}-" + std::to_string(getpid());
  ZUniqueFd file = CreateFile(path);
  ZHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READWRITE, 0, kTableSize, Utf8ToWide(name).c_str()));
  ASSERT_TRUE(mapping);
  ZMappedView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, kTableSize));
  ASSERT_TRUE(view);
  char* bytes = static_cast<char*>(view.get());
  // Written before the child starts, because the child reads it straight away; 12 bytes include
  // the closing zero.
  std::memcpy(bytes, "from parent", 12);

  ChildProcess child;
  ASSERT_TRUE(child.Start("EditMappedTable", {name}));
  EXPECT_TRUE(child.Expect("from parent", kPatienceMs));
  ASSERT_TRUE(child.WaitForExit(kPatienceMs));
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_STREQ(bytes + 64, "from child");  // seen through this process's own view

  ASSERT_TRUE(FlushViewOfFile(view.get(), 0));
  std::ifstream onDisk(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(onDisk)), std::istreambuf_iterator<char>());
  // Must be an ASSERT: substr(64, 10) throws when the content is shorter than 64 bytes.
  ASSERT_EQ(content.size(), kTableSize);  // the mapping grew the empty file
  EXPECT_EQ(content.substr(64, 10), "from child");
}

TEST(FileMappingTest, NamesInUseAreReportedAndUnknownNamesAreNotFound) {
  const std::string name = "zqbw-mapping-existing-" + std::to_string(getpid());
  const std::string path = TestFile("shared");
  ZUniqueFd first = CreateFile(path, std::string(4096, 'a'));
  ZUniqueFd second(open(path.c_str(), O_RDWR | O_CLOEXEC));
  ZHandle mapping(CreateFileMappingW(first.get(), nullptr, PAGE_READWRITE, 0, 0, Utf8ToWide(name).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A name in use still yields a working handle, mapped below as reader; only the last error tells
  // it from a new mapping. Sizes of 0 take the file's own length, 4096 bytes.
  ZHandle again(CreateFileMappingW(second.get(), nullptr, PAGE_READWRITE, 0, 0, Utf8ToWide(name).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ZHandle opened(OpenFileMappingW(FILE_MAP_WRITE, 0, Utf8ToWide(name).c_str()));
  ASSERT_TRUE(opened);
  ZMappedView writer(MapViewOfFile(opened.get(), FILE_MAP_WRITE, 0, 0, 0));
  ZMappedView reader(MapViewOfFile(again.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(writer && reader);
  static_cast<char*>(writer.get())[10] = 'z';
  EXPECT_EQ(static_cast<const char*>(reader.get())[10], 'z');

  EXPECT_FALSE(OpenFileMappingW(FILE_MAP_READ, 0, u"zqbw-mapping-nobody-made-this"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The kernel-object folder is writable by every user: a link planted there is never followed.
TEST(FileMappingTest, ALinkPlantedForANameIsNotFollowed) {
  const std::string victim = TestFile("victim");
  { std::ofstream(victim) << "keep"; }
  // substr(1) drops the leading slash of the path, which then serves as a unique name.
  const WString name = u"Global\\zqbw-planted-" + Utf8ToWide(TestFile("link").substr(1));
  const std::string planted = KernelObjectFilePath(name, ".mutex");
  ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  // The planted link has the path this mutex would use. Following it could change the victim,
  // whose text is checked below.
  EXPECT_FALSE(CreateMutexW(nullptr, 1, name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  std::ifstream kept(victim);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
}

TEST(FileMappingTest, RefusedRequestsSayWhy) {
  ZUniqueFd empty = CreateFile(TestFile("empty"));
  ZUniqueFd page = CreateFile(TestFile("page"), std::string(8192, 'p'));
  ZHandle readOnly(CreateFileMappingW(page.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(readOnly);
  // The "past the end" case needs an aligned offset, or it would fail for its alignment instead.
  // With 4096-byte pages it asks for bytes up to 4096 + 8192 = 12288 of an 8192-byte file.
  const uint32_t pageSize = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));

  struct Case {
    const char* label;
    std::function<bool()> refused;
    uint32_t error;
  };
  // Each call is wrapped in a lambda so that it runs in the loop, after the last error was
  // cleared. A size of 9000 exceeds the 8192-byte file, and a read-only mapping cannot grow it as
  // the read-write one did for the empty table. Windows takes -1 as a request for memory without a
  // file; here it is an invalid handle.
  const Case cases[] = {
      {"bad protection", [&] { return !CreateFileMappingW(page.get(), nullptr, kUnknownProtection, 0, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"no file", [&] { return !CreateFileMappingW(-1, nullptr, PAGE_READWRITE, 0, 4096, nullptr); },
       ERROR_INVALID_HANDLE},
      {"empty file, no size", [&] { return !CreateFileMappingW(empty.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr); },
       ERROR_FILE_INVALID},
      {"read-only beyond the file",
       [&] { return !CreateFileMappingW(page.get(), nullptr, PAGE_READONLY, 0, 9000, nullptr); }, ERROR_ACCESS_DENIED},
      {"write view of read-only", [&] { return !MapViewOfFile(readOnly.get(), FILE_MAP_WRITE, 0, 0, 0); },
       ERROR_ACCESS_DENIED},
      {"unaligned offset", [&] { return !MapViewOfFile(readOnly.get(), FILE_MAP_READ, 0, 100, 0); },
       ERROR_MAPPED_ALIGNMENT},
      {"past the end", [&] { return !MapViewOfFile(readOnly.get(), FILE_MAP_READ, 0, pageSize, 8192); },
       ERROR_ACCESS_DENIED},
      {"not a mapping", [&] { return !MapViewOfFile(reinterpret_cast<HANDLE>(0x7777), FILE_MAP_READ, 0, 0, 0); },
       ERROR_INVALID_HANDLE},
      {"unmap a stranger", [&] { return !UnmapViewOfFile(&pageSize); }, ERROR_INVALID_ADDRESS},
  };
  for (const Case& c : cases) {
    // Several cases expect the same code, so an error left over from an earlier one could pass for
    // the right answer.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.refused()) << c.label;
    EXPECT_EQ(GetLastError(), c.error) << c.label;
  }
}

}  // namespace
