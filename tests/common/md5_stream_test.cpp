/*
 * Checks that Md5OfStream digests a whole stream or fails, and gives back the references it takes.
 * Known contents run as parameterised cases over a MemoryFile, whose position is moved beforehand
 * and whose read total and reference count are compared afterwards. LyingFile then wraps a
 * MemoryFile to misstate the size or refuse reads. Both groups go through Md5Text, which turns a
 * nonzero return into the word "failed", so a digest and a failure compare as plain strings.
 */
#include "common/md5_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ref_ptr.h"
#include "support/memory_file.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Md5Text(IZQFile* file) {
  char out[33];
  // The buffer takes 32 hex digits and a NUL. Filled with '#', it cannot pass off digits left
  // unwritten as a digest.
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
  // Adopt takes over the reference from new without adding one, so the count is 1 here and the
  // AddRef below gives 2 if hashing left it balanced.
  const auto holder = ZRefPtr<IZQFile>::Adopt(file);
  file->Seek(3, 0, ZQFILE_BEGIN, nullptr);  // wherever the position was, the digest covers it all
  EXPECT_EQ(Md5Text(file), GetParam().md5);
  // Equality also rules out reading a part twice, for instance before and after a rewind.
  EXPECT_EQ(file->bytesRead(), GetParam().bytes.size());
  EXPECT_EQ(file->AddRef(), 2u);  // its own reference was given back
  file->Release();
}

// The million bytes make 122 full pieces of 8192 (999424 bytes) and a last one of 576. The empty
// stream has a digest too, so having nothing to read must not count as failure.
INSTANTIATE_TEST_SUITE_P(Streams, Md5OfStreamKnown,
                         testing::Values(KnownDigest{"empty", {}, "D41D8CD98F00B204E9800998ECF8427E"},
                                         KnownDigest{"abc", Bytes("abc"), "900150983CD24FB0D6963F7D28E17F72"},
                                         // Many 8192-byte pieces and a short last one.
                                         KnownDigest{"million_a", std::vector<uint8_t>(1000000, 'a'),
                                                     "7707D6AE4E027C70EEA2A935C2296F21"}),
                         [](const auto& info) { return info.param.name; });

// A stream over bytes that can claim a larger size than it holds or fail its reads.
class LyingFile final : public IZQFile {
 public:
  LyingFile(std::vector<uint8_t> bytes, uint64_t claimedSize, bool failReads)
      : inner_(ZRefPtr<IZQFile>::Adopt(new MemoryFile(std::move(bytes)))),
        claimedSize_(claimedSize),
        failReads_(failReads) {}

  // Answered by inner_, so refs_ does not see a reference taken this way.
  HRESULT QueryInterface(REFIID iid, void** out) override { return inner_->QueryInterface(iid, out); }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // lives on the test's stack
  HRESULT Open(const WCHAR* path, uint32_t flags) override { return inner_->Open(path, flags); }
  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override {
    // A refused read leaves both buf and got untouched.
    return failReads_ ? E_FAIL : inner_->Read(buf, len, got);
  }
  HRESULT Write(const void* buf, uint32_t len, uint32_t* written) override { return inner_->Write(buf, len, written); }
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* pos) override {
    return inner_->Seek(low, high, origin, pos);
  }
  HRESULT GetPosition(uint64_t* pos) override { return inner_->GetPosition(pos); }
  HRESULT SetSize(uint32_t low, int32_t high, uint64_t* size) override { return inner_->SetSize(low, high, size); }
  HRESULT GetSize(uint64_t* size) override {
    *size = claimedSize_;
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  // Ignores failReads_; only Read can be made to fail.
  HRESULT ReadAt(uint32_t low, int32_t high, void* buf, uint32_t len, uint32_t* got) override {
    return inner_->ReadAt(low, high, buf, len, got);
  }
  HRESULT GetFileName(WCHAR* buf, uint32_t* len) override { return inner_->GetFileName(buf, len); }

  uint32_t refs() const { return refs_; }

 private:
  ZRefPtr<IZQFile> inner_;
  uint64_t claimedSize_;
  bool failReads_;
  uint32_t refs_ = 1;
};

TEST(Md5OfStream, FailsRatherThanDigestPartOfAFile) {
  // Reads run dry at 10000 of the 20000 bytes claimed, without any read reporting an error.
  LyingFile shorter(std::vector<uint8_t>(10000, 'z'), 20000, false);
  EXPECT_EQ(Md5Text(&shorter), "failed");
  // The size is truthful here, so the failed read is the only thing that can make the digest fail.
  LyingFile failing(Bytes("abc"), 3, true);
  EXPECT_EQ(Md5Text(&failing), "failed");
  // The failure paths must give back their references as well.
  EXPECT_EQ(shorter.refs(), 1u);
  EXPECT_EQ(failing.refs(), 1u);

  char out[33];
  EXPECT_EQ(Md5OfStream(out, nullptr), -1);
  EXPECT_EQ(Md5OfStream(nullptr, &shorter), -1);
}

}  // namespace
