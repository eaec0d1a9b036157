// The block-cached stream over a scripted inner stream that counts and misbehaves.
#include <gtest/gtest.h>

#include "common/block_cache.h"
#include "common/cached_file.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "scripted_stream.h"

namespace {

// Drives the cached stream over a scripted inner stream that records its seeks and reads and can
// be told to fail, shorten reads or change size. Make builds a fresh pair for a test. Reads go
// through the cache and are compared with the inner stream's own content, while the recorded calls
// show whether the data came from a cached block, a block fill or a direct read. The last test
// uses the block cache alone, without a stream.
constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kTwoGiB = 0x80000000ull;
constexpr uint64_t kFourGiB = 0x100000000ull;

// Low and High split a 64-bit offset into the two halves Seek takes. A negative distance works as
// well: -1 becomes the pair -1, -1.
int32_t Low(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t High(uint64_t v) { return static_cast<int32_t>(v >> 32); }

class CachedFileTest : public ::testing::Test {
 protected:
  // Zero settings select the defaults: 4096-byte blocks, 1024 slots and cached requests of up to
  // 0x20000 bytes. Calling it again in a test starts over with an empty cache and an empty record.
  void Make(uint64_t size, uint32_t blockSize = 0, uint32_t ratio = 0, uint32_t capacity = 0) {
    inner_ = ZRefPtr<ScriptedStream>::Adopt(new ScriptedStream(size));
    cached_ = ZRefPtr<ZQCachedFile>(new ZQCachedFile());
    cached_->Attach(inner_.get(), blockSize, ratio, capacity);
  }
  // Reads through the cache at offset; the bytes it returned.
  std::vector<uint8_t> ReadAt(uint64_t offset, uint32_t len, HRESULT expected = S_OK) {
    std::vector<uint8_t> buf(len);
    uint32_t got = 0;
    EXPECT_EQ(cached_->ReadAt(static_cast<uint32_t>(offset), High(offset), buf.data(), len, &got), expected);
    // Cut to the count reported, so callers can tell a short read by the size of the vector.
    buf.resize(got);
    return buf;
  }
  // Reads and checks the bytes against the inner stream's content.
  void ExpectContent(uint64_t offset, uint32_t len, size_t expectedCount) {
    SCOPED_TRACE(offset);
    const std::vector<uint8_t> got = ReadAt(offset, len);
    // The count is checked on its own, because the comparison below uses the size that came back
    // and would accept a short read.
    EXPECT_EQ(got.size(), expectedCount);
    EXPECT_EQ(got, inner_->Expected(offset, got.size()));
  }
  size_t InnerReads() const { return inner_->readOffsets_.size(); }
  uint64_t Position() {
    uint64_t pos = 0;
    EXPECT_EQ(cached_->GetPosition(&pos), S_OK);
    return pos;
  }

  ZRefPtr<ScriptedStream> inner_;
  ZRefPtr<ZQCachedFile> cached_;
};

TEST_F(CachedFileTest, ATenByteFile) {
  Make(10);
  std::vector<uint8_t> buf(100);
  uint32_t got = 0;
  ASSERT_EQ(cached_->Read(buf.data(), 100, &got), S_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(Position(), 10u);
  // A stale value, so the 0 below proves that the count was written. Reading at the end is a
  // success with no bytes.
  got = 7;
  EXPECT_EQ(cached_->Read(buf.data(), 100, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST_F(CachedFileTest, NeighbouringBytesFillTwoBlocksOnce) {
  Make(kMiB);
  // 4095 is the last byte of block 0 and 4096 the first of block 1, so each one-byte read costs
  // one whole block.
  ExpectContent(4095, 1, 1);
  ExpectContent(4096, 1, 1);
  EXPECT_EQ(inner_->readOffsets_, (std::vector<uint64_t>{0, 4096}));
  EXPECT_EQ(inner_->readLengths_, (std::vector<uint32_t>{4096, 4096}));
  // Crosses the block border and must be joined from two cached blocks without touching the inner
  // stream.
  ExpectContent(4095, 2, 2);
  ExpectContent(0, 8192, 8192);
  EXPECT_EQ(InnerReads(), 2u);
}

TEST_F(CachedFileTest, EvictsTheLeastRecentlyUsedBlock) {
  Make(8 * kMiB);
  // Reads 1025 blocks into 1024 slots, so the last one pushes out block 0.
  for (uint64_t block = 0; block <= 1024; ++block) ExpectContent(block * 4096, 1, 1);
  ASSERT_EQ(InnerReads(), 1025u);
  ExpectContent(1024 * 4096, 1, 1);
  EXPECT_EQ(InnerReads(), 1025u);
  // One more inner read shows that block 0 was the one evicted.
  ExpectContent(0, 1, 1);
  EXPECT_EQ(InnerReads(), 1026u);

  // A block read again is the most recent: the next eviction takes the one after it.
  Make(8 * kMiB);
  // Fills the slots exactly, with nothing evicted yet.
  for (uint64_t block = 0; block < 1024; ++block) ExpectContent(block * 4096, 1, 1);
  // This hit makes block 0 the most recent, so block 1024 replaces block 1 instead.
  ExpectContent(0, 1, 1);
  ExpectContent(1024 * 4096, 1, 1);
  inner_->ClearRecord();
  ExpectContent(0, 1, 1);
  EXPECT_EQ(InnerReads(), 0u);
  ExpectContent(4096, 1, 1);
  EXPECT_EQ(InnerReads(), 1u);
}

TEST_F(CachedFileTest, LargeReadsOfLargeFilesBypassTheCache) {
  Make(100 * kMiB);
  // One byte above the largest cached request: it goes out as a single inner read at the exact
  // offset, not aligned to a block.
  ExpectContent(5, 0x20001, 0x20001);
  EXPECT_EQ(inner_->readLengths_, (std::vector<uint32_t>{0x20001}));
  EXPECT_EQ(inner_->seekTargets_.back(), 5u);
  // ReadAt moves the logical position to the end of what it read, and the direct path has to do so
  // too.
  EXPECT_EQ(Position(), 5u + 0x20001);
  // Costs another inner read, because a direct read leaves nothing in the cache.
  ExpectContent(5, 0x20001, 0x20001);
  EXPECT_EQ(InnerReads(), 2u);
  // Starting at 5, these bytes end at 131076, which lies in block 32, so blocks 0 to 32 are
  // filled: 33 reads.
  ExpectContent(5, 0x20000, 0x20000);  // the largest cached request
  EXPECT_EQ(InnerReads(), 2u + 33u);

  // The file is smaller than the cache's 4 MiB, and the same length now goes through the blocks,
  // so the second read is free.
  Make(3 * kMiB);
  ExpectContent(0, 0x20001, 0x20001);
  EXPECT_EQ(InnerReads(), 33u);
  ExpectContent(0, 0x20001, 0x20001);
  EXPECT_EQ(InnerReads(), 33u);
}

TEST_F(CachedFileTest, AWriteInCachedDataIsVisibleToTheNextRead) {
  Make(3 * kMiB);
  ExpectContent(0, 8192, 8192);
  // The reads above left the inner stream elsewhere. The write must move it first, or the bytes
  // would land at the wrong offset.
  ASSERT_EQ(cached_->Seek(100, 0, ZQFILE_BEGIN, nullptr), S_OK);
  uint32_t written = 0;
  ASSERT_EQ(cached_->Write("XYZ", 3, &written), S_OK);
  EXPECT_EQ(inner_->seekTargets_.back(), 100u);  // the inner stream was moved to the logical position
  const std::vector<uint8_t> got = ReadAt(98, 6);
  EXPECT_EQ(got, inner_->Expected(98, 6));
  // The read starts at 98, so X, written at 100, is at index 2 and Z at index 4.
  EXPECT_EQ(got[2], 'X');
  EXPECT_EQ(got[4], 'Z');
}

TEST_F(CachedFileTest, SeekFromTheEnd) {
  Make(3 * kMiB);
  // Lets the stream learn the size, which the seek below can then use without asking again.
  ExpectContent(0, 1, 1);
  inner_->ClearRecord();
  uint64_t pos = 0;
  ASSERT_EQ(cached_->Seek(-1, -1, ZQFILE_END, &pos), S_OK);
  EXPECT_EQ(pos, 3 * kMiB - 1);
  // A seek only changes the logical position once the cache exists, and the inner stream is not
  // moved.
  EXPECT_TRUE(inner_->seekTargets_.empty());
  EXPECT_EQ(inner_->sizeQueries_, 0);
  EXPECT_EQ(cached_->Seek(-1, -1, ZQFILE_BEGIN, &pos), E_FAIL);
  // One byte further back than the file is long, so the target would be -1.
  EXPECT_EQ(cached_->Seek(Low(-(3 * kMiB) - 1), -1, ZQFILE_END, &pos), E_FAIL);
  EXPECT_EQ(cached_->Seek(0, 0, 3, &pos), E_FAIL);
  // The three refused seeks left the position of the last good one.
  EXPECT_EQ(Position(), 3 * kMiB - 1);

  // A write forgets the size; seeking from the end must learn it again rather than start from an
  // unknown size.
  ASSERT_EQ(cached_->Seek(0, 0, ZQFILE_END, nullptr), S_OK);
  ASSERT_EQ(cached_->Write("tail", 4, nullptr), S_OK);
  ASSERT_EQ(cached_->Seek(-1, -1, ZQFILE_END, &pos), S_OK);
  // The four bytes appended make the size 3 MiB + 4, so one before the end is 3 MiB + 3, where the
  // final l of "tail" stands.
  EXPECT_EQ(pos, 3 * kMiB + 3);
  const std::vector<uint8_t> last = ReadAt(pos, 10);
  EXPECT_EQ(last, std::vector<uint8_t>{'l'});
}

TEST_F(CachedFileTest, BlocksAtAndAboveTwoAndFourGiB) {
  // 5 GiB, so offsets on both sides of the 32-bit limit lie inside the file.
  Make(5 * kFourGiB / 4);
  ExpectContent(kTwoGiB + 5, 10, 10);
  ExpectContent(kFourGiB + 7, 10, 10);
  // Two bytes come from the block just below 4 GiB and two from the one cached by the read before,
  // so only one more fill is needed.
  ExpectContent(kFourGiB - 2, 4, 4);
  // The first seek goes to the inner stream (no cache yet); the rest are block fills.
  EXPECT_EQ(inner_->seekTargets_, (std::vector<uint64_t>{kTwoGiB + 5, kTwoGiB, kFourGiB, kFourGiB - 4096}));
  EXPECT_EQ(Position(), kFourGiB + 2);
  uint64_t size = 0;
  ASSERT_EQ(cached_->GetSize(&size), S_OK);
  EXPECT_EQ(size, 5 * kFourGiB / 4);
}

// A hit returns only the bytes the block really got, even when the size learned earlier is larger.
TEST_F(CachedFileTest, AFileThatShrankLeaksNoStaleBytes) {
  Make(3 * 4096);
  ExpectContent(0, 3 * 4096, 3 * 4096);              // every slot buffer now holds old bytes
  ASSERT_EQ(cached_->Write("w", 1, nullptr), S_OK);  // drops the blocks, keeps the buffers
  ExpectContent(0, 1, 1);                            // learns the size again: 3 blocks
  inner_->size_ = 5000;                              // someone else truncates the file
  // The new size ends inside block 1: 5000 - 4096 leaves 904 valid bytes.
  ExpectContent(4096, 4096, 904);
  const size_t reads = InnerReads();
  ExpectContent(4096, 4096, 904);  // a hit
  // 6000 is 1904 bytes into block 1, past its 904 valid ones, so the hit gives nothing and causes
  // no inner read.
  EXPECT_EQ(ReadAt(6000, 10).size(), 0u);
  EXPECT_EQ(InnerReads(), reads);
}

TEST_F(CachedFileTest, OpenForgetsTheFormerFile) {
  Make(8192);
  ExpectContent(0, 8192, 8192);
  // The size the inner stream takes on at the next Open. Keeping the former size or blocks would
  // return 8192 bytes below.
  inner_->sizeOnOpen_ = 6000;
  ASSERT_EQ(cached_->Open(u"/other", 0), S_OK);
  ExpectContent(0, 8192, 6000);
  EXPECT_EQ(ReadAt(5000, 4096), inner_->Expected(5000, 1000));
}

TEST_F(CachedFileTest, ShortReadsOfTheInnerStreamAreContinued) {
  Make(kMiB);
  // The inner stream now gives at most 1000 bytes a call, so one block fill needs several reads.
  inner_->maxChunk_ = 1000;
  ExpectContent(3000, 2000, 2000);
  // The last byte of block 0 shows that the fill went on to the end and did not stop at the first
  // short read.
  ExpectContent(4095, 1, 1);
}

// The two counts tell how many of the next inner reads or seeks fail. With a count of one, the
// retry in the test succeeds.
struct FailureCase {
  const char* name;
  int failReads;
  int failSeeks;
  uint64_t fileSize;
  uint32_t len;
};

TEST_F(CachedFileTest, FailuresLeaveThePositionAndKeepNoBlock) {
  const FailureCase cases[] = {
      {"block read fails", 1, 0, kMiB, 100},
      {"block seek fails", 0, 1, kMiB, 100},
      {"direct read fails", 1, 0, 100 * kMiB, 0x30000},
      {"direct seek fails", 0, 1, 100 * kMiB, 0x30000},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.fileSize);
    // Gets the size query and the first seek out of the way, so the failure set below hits the
    // read under test.
    ExpectContent(0, 10, 10);
    ASSERT_EQ(cached_->Seek(20000, 0, ZQFILE_BEGIN, nullptr), S_OK);  // away from the cached block
    inner_->failReads_ = c.failReads;
    inner_->failSeeks_ = c.failSeeks;
    std::vector<uint8_t> buf(c.len);
    uint32_t got = 0;
    EXPECT_EQ(cached_->Read(buf.data(), c.len, &got), E_FAIL);
    EXPECT_EQ(Position(), 20000u);
    const size_t reads = InnerReads();
    // Repeats the failed request. New inner reads and right content show that no half-filled block
    // was kept as if it were good.
    ExpectContent(20000, c.len, c.len);
    EXPECT_GT(InnerReads(), reads);
  }

  Make(kMiB);
  // A first read needs the file size, so a failing size query fails the read.
  inner_->failSize_ = true;
  std::vector<uint8_t> buf(10);
  EXPECT_EQ(cached_->Read(buf.data(), 10, nullptr), E_FAIL);
}

// The first three numbers are settings passed to Attach, and the other three are what the cache
// must make of them.
struct SettingsCase {
  const char* name;
  uint32_t blockSize, ratio, capacity;
  uint32_t expectBlock, expectLargest, expectSlots;
};

TEST_F(CachedFileTest, SettingsAreClampedToTheirRanges) {
  // The largest cached request is block size times ratio, and the slots are capacity divided by
  // block size. In the second row 5000 becomes 8192, so 8192 * 2 = 16384 and 0x80000 / 8192 = 64.
  // A value outside its range falls back to the default and not to the nearest limit.
  const SettingsCase cases[] = {
      {"defaults", 0, 0, 0, 4096, 0x20000, 1024},
      {"rounded block, small ratio, least capacity", 5000, 2, 0x80000, 8192, 16384, 64},
      {"largest in range", 0x10000, 64, 0xA00000, 0x10000, 0x400000, 160},
      {"out of range", 0x10001, 65, 0xA00001, 4096, 0x20000, 1024},
      {"below range", 4095, 0, 0x7FFFF, 4096, 0x20000, 1024},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(64 * kMiB, c.blockSize, c.ratio, c.capacity);
    ExpectContent(0, 1, 1);
    EXPECT_EQ(inner_->readLengths_, std::vector<uint32_t>{c.expectBlock});
    // The largest request is still cached; one byte more goes to the inner stream in one read.
    inner_->ClearRecord();
    ExpectContent(0, c.expectLargest, c.expectLargest);
    // One block is already cached from the read above, so the fills are one fewer than the blocks
    // covered: 16384 / 8192 - 1 = 1 in the second row.
    EXPECT_EQ(InnerReads(), c.expectLargest / c.expectBlock - 1);
    inner_->ClearRecord();
    ExpectContent(0, c.expectLargest + 1, c.expectLargest + 1);
    EXPECT_EQ(inner_->readLengths_, std::vector<uint32_t>{c.expectLargest + 1});
    // The capacity in blocks: one more block evicts the first.
    for (uint64_t block = 0; block <= c.expectSlots; ++block) ExpectContent(block * c.expectBlock, 1, 1);
    inner_->ClearRecord();
    // The newest block must still be there. Together with the miss on block 0 below, this fixes
    // the slot count exactly.
    ExpectContent(c.expectSlots * uint64_t{c.expectBlock}, 1, 1);
    EXPECT_EQ(InnerReads(), 0u);
    ExpectContent(0, 1, 1);
    EXPECT_EQ(InnerReads(), 1u);
  }
}

TEST_F(CachedFileTest, ArgumentsAndAMissingInnerStream) {
  ZRefPtr<ZQCachedFile> empty(new ZQCachedFile());
  // Without an inner stream the calls below fail cleanly with E_FAIL instead of using a null
  // pointer.
  empty->Attach(nullptr, 0, 0, 0);
  char buf[4];
  uint32_t n = 0;
  uint64_t v = 0;
  EXPECT_EQ(empty->Open(u"/x", 0), E_FAIL);
  EXPECT_EQ(empty->Read(buf, 4, &n), E_FAIL);
  EXPECT_EQ(empty->Write(buf, 4, &n), E_FAIL);
  EXPECT_EQ(empty->Seek(0, 0, ZQFILE_BEGIN, &v), E_FAIL);
  EXPECT_EQ(empty->GetPosition(&v), E_FAIL);
  EXPECT_EQ(empty->SetSize(0, 0, &v), E_FAIL);
  EXPECT_EQ(empty->GetSize(&v), E_FAIL);
  EXPECT_EQ(empty->Flush(), E_FAIL);
  EXPECT_EQ(empty->ReadAt(0, 0, buf, 4, &n), E_FAIL);
  EXPECT_EQ(empty->GetFileName(nullptr, &n), E_FAIL);

  Make(kMiB);
  EXPECT_EQ(cached_->Read(nullptr, 4, &n), E_INVALIDARG);
  n = 9;
  // A read of no bytes succeeds, sets the count to 0 and does not touch the inner stream.
  EXPECT_EQ(cached_->Read(buf, 0, &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(InnerReads(), 0u);
  ExpectContent(0, 4, 4);
  EXPECT_EQ(cached_->GetSize(nullptr), E_INVALIDARG);
  // Differs from GetSize, which answers a null pointer with E_INVALIDARG.
  EXPECT_EQ(cached_->GetPosition(nullptr), E_FAIL);
  uint64_t newSize = 0;
  // Block 0 was cached from the 1 MiB file. It must be dropped here, or the next read would return
  // 200 bytes instead of 100.
  ASSERT_EQ(cached_->SetSize(100, 0, &newSize), S_OK);
  ExpectContent(0, 200, 100);
}

TEST(BlockCache, SlotsBuffersAndRecency) {
  struct {
    uint32_t capacity, blockSize, slots, block;
  } const sizes[] = {{0x400000, 4096, 1024, 4096}, {4097, 4096, 2, 4096}, {0x10000, 5000, 8, 8192}, {1, 1, 1, 4096}};
  // Both values round up: 4097 bytes need two 4096-byte slots, and a block size of 5000 becomes
  // 8192, giving 0x10000 / 8192 = 8 slots. Even a capacity of 1 yields one slot.
  for (const auto& s : sizes) {
    ZQFileBlockCache cache;
    ASSERT_EQ(cache.Init(s.capacity, s.blockSize), S_OK);
    EXPECT_EQ(cache.slotCount(), s.slots);
    EXPECT_EQ(cache.blockSize(), s.block);
  }

  ZQFileBlockCache cache;
  // Two slots, so the third different block has to evict one.
  ASSERT_EQ(cache.Init(2 * 4096, 4096), S_OK);
  EXPECT_EQ(cache.Lookup(0), nullptr);
  ZCacheBlock* first = cache.Insert(0);
  ASSERT_NE(first, nullptr);
  uint8_t* buffer = first->data;
  // Insert only hands out a slot. The caller fills the buffer and records how many bytes in it are
  // valid.
  first->validLength = 4096;
  ASSERT_NE(cache.Insert(4096), nullptr);
  EXPECT_EQ(cache.Lookup(0), first);  // 4096 is now the least recent
  // Takes the slot of 4096, because the Lookup above made block 0 the more recent.
  ASSERT_NE(cache.Insert(8192), nullptr);
  EXPECT_EQ(cache.Lookup(4096), nullptr);
  EXPECT_EQ(cache.blocksInUse(), 2u);
  cache.Remove(8192);
  EXPECT_EQ(cache.blocksInUse(), 1u);
  EXPECT_EQ(cache.Lookup(8192), nullptr);
  cache.Clear();
  EXPECT_EQ(cache.blocksInUse(), 0u);
  EXPECT_EQ(cache.Lookup(0), nullptr);
  // Buffers outlive Clear and come back without their old valid length.
  ZCacheBlock* again = cache.Insert(12288);
  ASSERT_NE(again, nullptr);
  // The slot used before held 4096 valid bytes. Carrying that over would pass old data off as part
  // of the new block.
  EXPECT_EQ(again->validLength, 0u);
  // Which free slot comes first is left open. If the first insert did not get the old buffer, the
  // second must, as there are only two.
  EXPECT_TRUE(again->data == buffer || cache.Insert(16384)->data == buffer);
}

}  // namespace
