// The one opener of outside files: what each kind of path gives, and a descriptor that reads as a
// file does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_api.h"
#include "support/temp_dir.h"

namespace {

TEST(OpenFileForReading, EachKindOfPathGivesItsResult) {
  TempDir dir;
  std::ofstream(dir.File("file")) << "abc";
  // A blocking open of this fifo for reading would wait for a writer that never comes, so an
  // opener that waits would hang the test here instead of returning ENXIO.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.File("file").c_str(), dir.File("link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    int error;
  };
  const Case cases[] = {
      {"regular file", dir.File("file"), 0},
      {"link to a regular file", dir.File("link"), 0},
      {"missing", dir.File("missing"), ENOENT},
      {"directory", dir.path(), EISDIR},
      {"fifo without a writer", dir.File("fifo"), ENXIO},
      {"device", "/dev/null", ENXIO},
  };
  for (const Case& c : cases) {
    ZUniqueFd file;
    struct stat info {};
    EXPECT_EQ(OpenFileForReading(c.path, file, &info), c.error) << c.name;
    EXPECT_EQ(file.valid(), c.error == 0) << c.name;
    if (c.error == 0) {
      // The link case expects 3, the length of "abc", so the reported size is that of the link's
      // target and not of the link itself.
      EXPECT_EQ(info.st_size, 3) << c.name;
    }
  }
}

TEST(OpenFileForReading, TheDescriptorIsBlockingAndReadOnly) {
  TempDir dir;
  std::ofstream(dir.File("file")) << "abc";
  ZUniqueFd file;
  ASSERT_EQ(OpenFileForReading(dir.File("file"), file), 0);
  const int status = fcntl(file.get(), F_GETFL);
  EXPECT_EQ(status & O_NONBLOCK, 0);
  // O_RDONLY is 0 on Linux and has no bit of its own, so the access mode has to be masked out with
  // O_ACCMODE and compared whole.
  EXPECT_EQ(status & O_ACCMODE, O_RDONLY);
  EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
