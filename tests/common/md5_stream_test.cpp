#include "common/md5_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ref_ptr.h"
#include "support/memory_file.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Md5Text(IZQFile* file) {
  char out[33];
  std::memset(out, '#', sizeof out);
  return Md5OfStream(out, file) == 0 ? std::string(out) : std::string("failed");
}

struct KnownDigest {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* md5;
};

class Md5OfStreamKnown : public testing::TestWithParam<KnownDigest> {};

TEST_P(Md5OfStreamKnown, HashesTheWholeStreamFromItsStart) {
  auto* file = new MemoryFile(GetParam().bytes);
  const auto holder = ZRefPtr<IZQFile>::Adopt(file);
  file->Seek(3, 0, ZQFILE_BEGIN, nullptr);  // wherever the position was, the digest covers it all
  EXPECT_EQ(Md5Text(file), GetParam().md5);
  EXPECT_EQ(file->bytesRead(), GetParam().bytes.size());
  EXPECT_EQ(file->AddRef(), 2u);  // its own reference was given back
  file->Release();
}

INSTANTIATE_TEST_SUITE_P(Streams, Md5OfStreamKnown,
                         testing::Values(KnownDigest{"empty", {}, "D41D8CD98F00B204E9800998ECF8427E"},
                                         KnownDigest{"abc", Bytes("abc"), "900150983CD24FB0D6963F7D28E17F72"},
                                         // Many 8192-byte pieces and a short last one.
                                         KnownDigest{"million_a", std::vector<uint8_t>(1000000, 'a'),
                                                     "7707D6AE4E027C70EEA2A935C2296F21"}),
                         [](const auto& info) { return info.param.name; });

TEST(Md5OfStream, FailsRatherThanDigestPartOfAFile) {
  const auto shorter = ZRefPtr<MemoryFile>::Adopt(new MemoryFile(std::vector<uint8_t>(10000, 'z')));
  shorter->ReportSize(20000);
  EXPECT_EQ(Md5Text(shorter.get()), "failed");
  const auto failing = ZRefPtr<MemoryFile>::Adopt(new MemoryFile(Bytes("abc")));
  failing->FailReadsPast(0);
  EXPECT_EQ(Md5Text(failing.get()), "failed");
  EXPECT_EQ(shorter->refs(), 1u);
  EXPECT_EQ(failing->refs(), 1u);

  char out[33];
  EXPECT_EQ(Md5OfStream(out, nullptr), -1);
  EXPECT_EQ(Md5OfStream(nullptr, shorter.get()), -1);
}

}  // namespace
