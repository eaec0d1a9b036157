// The file factory, the inverted reader of sample copies and the retrying zip-stream adapter.
#include <gtest/gtest.h>

#include "common/cached_file.h"
#include "common/inverted_file.h"
#include "common/retry_file.h"
#include "common/zqwin32_file.h"
#include "com/object_factory.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "scripted_stream.h"
#include "test_files.h"

namespace {

// Uses EXPECT because ASSERT returns from the enclosing function without a value, which a function
// returning a pointer cannot do. After a failure the caller therefore gets an empty pointer and
// has to check it before use.
ZRefPtr<IZQfileCreator> NewCreator() {
  ZRefPtr<IZQfileCreator> creator;
  EXPECT_EQ(CreateHelperObject(IID_IZQfileCreator, creator.put_void()), S_OK);
  return creator;
}

TEST(FileCreator, PlainAndCachedStreams) {
  ZRefPtr<IZQfileCreator> creator = NewCreator();
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator->QueryInterface(IID_IZQfileCreator, nullptr), E_INVALIDARG);
  EXPECT_EQ(creator->CreateInstance(0, nullptr, 0), E_INVALIDARG);

  ZRefPtr<IZQFile> plain, cached;
  ASSERT_EQ(creator->CreateInstance(ZQFILE_TYPE_PLAIN, plain.put(), 0), S_OK);
  EXPECT_NE(dynamic_cast<ZQWin32File*>(plain.get()), nullptr);
  // ZQFILE_TYPE_PLAIN is the one value tried here that gives the plain stream. The other values,
  // even the largest 32-bit one, fall back to the cached stream instead of failing.
  for (uint32_t type : {0u, 2u, 0xFFFFFFFFu}) {
    ASSERT_EQ(creator->CreateInstance(type, cached.put(), 0), S_OK);
    EXPECT_NE(dynamic_cast<ZQCachedFile*>(cached.get()), nullptr) << type;
  }
  // Each stream carries exactly the one reference handed out.
  EXPECT_EQ(cached->AddRef(), 2u);
  // Undoes the AddRef above, so the count is back to the single reference that cached releases
  // itself.
  EXPECT_EQ(cached->Release(), 1u);
}

// End to end: a cached stream from the factory over a sparse file larger than 4 GiB.
TEST(FileCreator, CachedStreamReadsAboveFourGiB) {
  TempDir dir;
  const uint64_t fourGiB = 0x100000000ull;
  const std::string path = dir.File("big.bin");
  const std::vector<uint8_t> marker = {'e', 'n', 'd'};
  // The marker fills the last three bytes of the file, offsets 4 GiB + 4093 to 4 GiB + 4095, and
  // the x is the last byte below 4 GiB. An offset cut to 32 bits would land in a hole and read
  // zeros.
  ASSERT_TRUE(MakeSparseFile(path, fourGiB + 4096, {{fourGiB + 4093, marker}, {fourGiB - 1, {'x'}}}));
  ZRefPtr<IZQFile> s;
  ASSERT_EQ(NewCreator()->CreateInstance(0, s.put(), 0), S_OK);
  ASSERT_EQ(s->Open(Utf8ToWide(path).c_str(), 0), S_OK);
  char buf[8] = {};
  uint32_t got = 0;
  // The offset comes as a low and a high half: 1 x 4 GiB + 4093. Eight bytes are asked for but
  // three remain, so a short read at the end still returns S_OK and reports 3.
  ASSERT_EQ(s->ReadAt(4093, 1, buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "end");
  // The halves form one signed 64-bit distance, so the high half of a small negative move must be
  // -1. From the end, 4 GiB + 4096 - 4097 = 4 GiB - 1, and the two-byte read then crosses the 4
  // GiB line into a hole.
  ASSERT_EQ(s->Seek(-4097, -1, ZQFILE_END, nullptr), S_OK);
  ASSERT_EQ(s->Read(buf, 2, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), std::string("x\0", 2));
}

TEST(InvertBytes, EveryByteOfAnyLength) {
  // The lengths lie below, on and above multiples of four, so a version working in whole words
  // must also get the leftover bytes right. Length 0 must touch nothing.
  for (size_t length : {0, 1, 3, 4, 5, 8, 11}) {
    std::vector<uint8_t> bytes(length), expected(length);
    for (size_t i = 0; i < length; ++i) {
      bytes[i] = static_cast<uint8_t>(i * 37 + 1);
      // The operand of ~ is promoted to int, so the cast is needed to bring the result back to
      // eight bits.
      expected[i] = static_cast<uint8_t>(~bytes[i]);
    }
    InvertBytes(bytes.data(), length);
    EXPECT_EQ(bytes, expected) << length;
  }
}

TEST(InvertedFile, ReadsInvertedAndWritesUnchanged) {
  TempDir dir;
  const std::string path = dir.File("sample.zvf");
  WriteBytes(path, {0x00, 0xFF, 0x0F});
  ZRefPtr<IZQFile> plain(new ZQWin32File());
  ASSERT_EQ(plain->Open(Utf8ToWide(path).c_str(), ZQFILE_READWRITE), S_OK);
  ZRefPtr<ZInvertedFile> inverted(new ZInvertedFile());
  EXPECT_EQ(inverted->Attach(nullptr), E_INVALIDARG);
  ASSERT_EQ(inverted->Attach(plain.get()), S_OK);

  uint8_t buf[8] = {};
  uint32_t got = 0;
  ASSERT_EQ(inverted->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), (std::vector<uint8_t>{0xFF, 0x00, 0xF0}));
  // A filler other than zero shows how far the inversion went: a byte wrongly inverted past the
  // end would turn from 0x55 into 0xAA.
  std::fill(std::begin(buf), std::end(buf), 0x55);
  // With no count pointer from the caller, the wrapper must still learn how many bytes came back,
  // here two, to know where to stop inverting.
  ASSERT_EQ(inverted->ReadAt(1, 0, buf, 8, nullptr), S_OK);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0xF0);
  EXPECT_EQ(buf[2], 0x55);  // the read stopped at the end: only returned bytes are inverted

  ASSERT_EQ(inverted->Seek(0, 0, ZQFILE_END, nullptr), S_OK);
  ASSERT_EQ(inverted->Write("\x01\x02", 2, nullptr), S_OK);
  uint64_t size = 0;
  ASSERT_EQ(inverted->GetSize(&size), S_OK);
  EXPECT_EQ(size, 5u);
  // Both pointers are let go before the file is read back through a separate stream. The appended
  // 01 02 must be on disk as written, not as FE FD.
  plain.reset();
  inverted.reset();
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{0x00, 0xFF, 0x0F, 0x01, 0x02}));
}

TEST(InvertedFile, FailsWithoutAnInnerStreamAndPassesFailuresOn) {
  ZRefPtr<ZInvertedFile> inverted(new ZInvertedFile());
  uint8_t buf[4] = {1, 2, 3, 4};
  uint32_t n = 0;
  uint64_t v = 0;
  EXPECT_EQ(inverted->QueryInterface(IID_IZQFile, nullptr), E_INVALIDARG);
  EXPECT_EQ(inverted->Open(u"/x", 0), E_FAIL);
  EXPECT_EQ(inverted->Read(buf, 4, &n), E_FAIL);
  EXPECT_EQ(inverted->ReadAt(0, 0, buf, 4, &n), E_FAIL);
  EXPECT_EQ(inverted->Write(buf, 4, &n), E_FAIL);
  EXPECT_EQ(inverted->Seek(0, 0, 0, &v), E_FAIL);
  EXPECT_EQ(inverted->GetPosition(&v), E_FAIL);
  EXPECT_EQ(inverted->SetSize(0, 0, &v), E_FAIL);
  EXPECT_EQ(inverted->GetSize(&v), E_FAIL);
  EXPECT_EQ(inverted->Flush(), E_FAIL);
  EXPECT_EQ(inverted->GetFileName(nullptr, &n), E_FAIL);

  // Adopt takes over the reference the new stream is born with instead of adding one; the exact
  // counts at the end of the retry test depend on this.
  auto inner = ZRefPtr<ScriptedStream>::Adopt(new ScriptedStream(4));
  inner->failReads_ = 1;
  ASSERT_EQ(inverted->Attach(inner.get()), S_OK);
  EXPECT_EQ(inverted->Read(buf, 4, &n), E_FAIL);
  EXPECT_EQ(buf[0], 1);  // nothing inverted on failure
}

TEST(RetryFile, TriesEachFailedOperationOnceMore) {
  ZRetryFile retry;
  uint8_t buf[4];
  uint32_t got = 0;
  uint64_t v = 0;
  EXPECT_EQ(retry.Read(buf, 4, &got), E_FAIL);
  EXPECT_EQ(retry.Attach(nullptr), E_INVALIDARG);

  auto inner = ZRefPtr<ScriptedStream>::Adopt(new ScriptedStream(100));
  ASSERT_EQ(retry.Attach(inner.get()), S_OK);
  inner->failReads_ = 1;
  EXPECT_EQ(retry.Read(buf, 4, &got), S_OK);
  // The failed attempt is recorded too, so one scripted failure gives two entries. With two
  // failures the second attempt is the last, which brings the total to 2 + 2 = 4.
  EXPECT_EQ(inner->readOffsets_.size(), 2u);
  inner->failReads_ = 2;
  EXPECT_EQ(retry.Read(buf, 4, &got), E_FAIL);
  EXPECT_EQ(inner->readOffsets_.size(), 4u);

  inner->failSeeks_ = 1;
  EXPECT_EQ(retry.Seek(10, 0, ZQFILE_BEGIN, &v), S_OK);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(inner->seekTargets_.size(), 2u);

  // Unlike the counters, this flag stays set, so both attempts fail and two queries are counted.
  // Once it is cleared, the first attempt succeeds and adds just one.
  inner->failSize_ = true;
  EXPECT_EQ(retry.GetSize(&v), E_FAIL);
  EXPECT_EQ(inner->sizeQueries_, 2);
  inner->failSize_ = false;
  EXPECT_EQ(retry.GetSize(&v), S_OK);
  EXPECT_EQ(inner->sizeQueries_, 3);

  // The adapter holds a reference of its own until it lets go.
  EXPECT_EQ(inner->AddRef(), 3u);
  inner->Release();
  retry.Detach();
  // Two is the reference in inner plus the one just added, so Detach gave back the adapter's own.
  EXPECT_EQ(inner->AddRef(), 2u);
  inner->Release();
}

}  // namespace
