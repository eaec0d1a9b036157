// The fsg sign file: the builder's merge table, what the writer puts on disk (checked by a strict
// reader of its own), the loader's refusals and the safe replacement of a target file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zlib.h>
#include <filesystem>
#include <fstream>

#include "fsg_strict_reader.h"
#include "fsg_test_files.h"
#include "platform/byte_reader.h"
#include "platform/paths.h"
#include "signs/fsg_file_save.h"
#include "signs/fsg_reader.h"
#include "signs/fsg_version.h"
#include "signs/fsg_writer.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace {

// The fourth member stays zero and is left out of the comparison record that Strict makes.
SignRecord Rec(uint32_t value1, uint8_t type, uint8_t pos2, uint32_t value2, uint32_t signId) {
  return SignRecord{value1, type, pos2, 0, value2, signId};
}

StrictFsgRecord Strict(const SignRecord& r) { return {r.value1, r.type, r.pos2, r.value2, r.SignID}; }

// Returns null when the loader refuses the bytes, so callers check the pointer before using it.
ZRefPtr<IZFsgReader> LoadBytes(const std::vector<uint8_t>& bytes) {
  ZRefPtr<MemoryFile> file(new MemoryFile(bytes));
  file->Release();  // MemoryFile starts with one reference of its own
  ZRefPtr<IZFsgReader> reader;
  if (FAILED(LoadFsgStream(file.get(), reader.put()))) return nullptr;
  return reader;
}

// Finds a record through the reader's buckets, as the engine does.
bool Lookup(IZFsgReader* reader, const SignRecord& r, uint32_t* signId) {
  const FsgEntry* entries = nullptr;
  uint32_t count = 0;
  uint32_t start = 0;
  // The high half of value1 selects the bucket and the entries keep only the low half, so
  // 0x00200000 is looked up in bucket 0x20 for a low16 of 0.
  if (FAILED(reader->GetBucket(r.value1, &entries, &count, &start))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].low16 == (r.value1 & 0xFFFF) && entries[i].type == r.type && entries[i].pos2 == r.pos2 &&
        entries[i].value2 == r.value2) {
      // Sign ids are numbered across the whole file, not per bucket. With two entries in bucket 0,
      // the first entry of bucket 1 has start 2 and i 0, and so sign id index 2.
      return SUCCEEDED(reader->GetSignId(start + i, signId));
    }
  }
  return false;
}

// ---- the builder's merge table ----

struct MergeStep {
  SignRecord record;
  // Index into the case's sources, which decides whether the record adds or deletes.
  uint32_t source;
};

struct MergeCase {
  const char* name;
  std::vector<FsgSourceInfo> sources;
  std::vector<MergeStep> steps;  // in merge order
  std::vector<SignRecord> expected;
  // Sign ids of the removal notices, in the order they arrive.
  std::vector<uint32_t> noticeSignIds;
};

// The first member tells the kinds apart: 0 for a source that adds records, 1 for one that deletes
// them.
constexpr FsgSourceInfo kAdd{0, 0, 0, 0, 4};
constexpr FsgSourceInfo kDelete{1, 0, 0, 0, 4};

const SignRecord A1 = Rec(0x00010001, 9, 3, 0xAAAA, 11);
const SignRecord A2 = Rec(0x00010001, 9, 3, 0xAAAA, 22);  // equal to A1, other SignID
const SignRecord B1 = Rec(0x00020002, 9, 4, 0xBBBB, 33);
const SignRecord D0 = Rec(0x00010001, 9, 3, 0xAAAA, 0);  // a delete record equal to A1

// Records are equal when value1, type, pos2 and value2 match; the SignID does not count. Of equal
// additions the first stays, and a delete record removes its equals whichever comes first. The
// notice carries the SignID of the record that came later: A1 then D0 reports 0, while D0 then A1
// and A2 reports 11 and 22. A delete record that meets no equal gives no notice.
const MergeCase kMergeCases[] = {
    {"FirstRecordOfAnAddSourceIsKept", {kAdd}, {{A1, 0}}, {A1}, {}},
    {"FirstRecordOfADeleteSourceIsNotKept", {kAdd, kDelete}, {{D0, 1}, {B1, 0}}, {B1}, {}},
    {"DuplicateAcrossAddSourcesKeepsTheFirstSignId", {kAdd, kAdd}, {{A1, 0}, {A2, 1}, {B1, 0}}, {A1, B1}, {}},
    {"DeleteAfterTheAddRemovesItWithTheDeleteRecordsNotice", {kAdd, kDelete}, {{A1, 0}, {D0, 1}, {B1, 0}}, {B1}, {0}},
    {"DeleteBeforeTheAddsRemovesEachWithItsOwnNotice",
     {kDelete, kAdd, kAdd},
     {{D0, 0}, {A1, 1}, {A2, 2}, {B1, 1}},
     {B1},
     {11, 22}},
    {"DeleteOfADifferentRecordChangesNothing",
     {kAdd, kDelete},
     {{A1, 0}, {Rec(0x00010001, 9, 3, 0xAAAB, 0), 1}},
     {A1},
     {}},
    {"TwoDeletesInARowChangeNothing",
     {kAdd, kDelete},
     {{D0, 1}, {Rec(0x00010001, 9, 3, 0xAAAB, 0), 1}, {B1, 0}},
     {B1},
     {}},
    {"AnAddAfterAnUnrelatedDeleteIsKept",
     {kAdd, kDelete},
     {{D0, 1}, {B1, 0}, {Rec(0x00030000, 9, 1, 1, 44), 0}},
     {B1, Rec(0x00030000, 9, 1, 1, 44)},
     {}},
};

class NoticeCollector final : public IZFsgReceiver {
 public:
  HRESULT Receive(const FsgRemovalNotice* notice) override {
    // Keeps the number and not the pointer, so nothing depends on how long the notice lives.
    signIds.push_back(notice->SignID);
    return S_OK;
  }
  std::vector<uint32_t> signIds;
};

class FsgMergeTable : public testing::TestWithParam<MergeCase> {};

TEST_P(FsgMergeTable, BuildsTheExpectedEntriesAndNotices) {
  const MergeCase& c = GetParam();
  NoticeCollector notices;
  ZFsgBuilder builder;
  ASSERT_EQ(builder.Init(c.sources.data(), static_cast<uint32_t>(c.sources.size()), &notices), S_OK);
  // Steps go in exactly as listed, because the outcome depends on which of two equal records
  // arrives first.
  for (const MergeStep& step : c.steps) ASSERT_EQ(builder.AddRecord(&step.record, step.source), S_OK);
  ZRefPtr<CollectingStream> stream(new CollectingStream());
  ASSERT_EQ(builder.Write(stream.get(), nullptr), S_OK);
  StrictFsgFile file;
  // The strict reader returns an empty string for a well-formed file and a message otherwise, so a
  // failure prints its reason.
  ASSERT_EQ(ParseStrictFsg(stream->bytes(), file), "");
  std::vector<StrictFsgRecord> expected;
  for (const SignRecord& r : c.expected) expected.push_back(Strict(r));
  EXPECT_EQ(file.records, expected);
  EXPECT_EQ(notices.signIds, c.noticeSignIds);
}

INSTANTIATE_TEST_SUITE_P(Cases, FsgMergeTable, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

TEST(FsgBuilder, InitRefusesNoSourcesNoAddSourceAndASecondInit) {
  ZFsgBuilder builder;
  EXPECT_EQ(builder.Init(nullptr, 1, nullptr), E_FAIL);
  // Delete sources alone are not enough; a build needs at least one source that adds.
  EXPECT_EQ(builder.Init(&kDelete, 1, nullptr), E_FAIL);
  SignRecord r = A1;
  // The refused calls leave the builder uninitialised: records are still turned away, and the
  // valid Init that follows is accepted.
  EXPECT_EQ(builder.AddRecord(&r, 0), E_FAIL);
  EXPECT_EQ(builder.Init(&kAdd, 1, nullptr), S_OK);
  EXPECT_EQ(builder.Init(&kAdd, 1, nullptr), E_FAIL);
  // One source was given, so 0 is the only valid index.
  EXPECT_EQ(builder.AddRecord(&r, 1), E_FAIL);
}

TEST(FsgBuilder, ARecordBelowThePreviousIsRefusedAndTheFileStaysWellFormed) {
  ZFsgBuilder builder;
  ASSERT_EQ(builder.Init(&kAdd, 1, nullptr), S_OK);
  ASSERT_EQ(builder.AddRecord(&B1, 0), S_OK);
  // A1 begins with 0x00010001, below the 0x00020002 of B1. Records must arrive in ascending order,
  // and a refused one leaves no trace in the output.
  EXPECT_EQ(builder.AddRecord(&A1, 0), E_FAIL);
  ZRefPtr<CollectingStream> stream(new CollectingStream());
  ASSERT_EQ(builder.Write(stream.get(), nullptr), S_OK);
  StrictFsgFile file;
  ASSERT_EQ(ParseStrictFsg(stream->bytes(), file), "");
  EXPECT_EQ(file.records, std::vector<StrictFsgRecord>{Strict(B1)});
}

TEST(FsgBuilder, TheNewestAddSourceVersionBecomesTheBuildsVersion) {
  // The later date wins, and on equal dates the higher build. Two sources share 2 January 2021, so
  // build 9 beats build 4 although 4 comes later in the list.
  const FsgSourceInfo sources[] = {
      {0, 1, 3, PackDate(2020, 5, 1), 1},  {0, 1, 9, PackDate(2021, 1, 2), 1}, {0, 1, 4, PackDate(2021, 1, 2), 1},
      {1, 1, 99, PackDate(2030, 1, 1), 1},  // a delete source's version does not count
      {0, 0, 50, PackDate(2029, 1, 1), 1},  // nor does one without a version
  };
  ZFsgBuilder builder;
  ASSERT_EQ(builder.Init(sources, 5, nullptr), S_OK);
  uint32_t date = 0;
  uint16_t build = 0;
  ASSERT_EQ(builder.GetVersion(&date, &build), S_OK);
  EXPECT_EQ(date, PackDate(2021, 1, 2));
  EXPECT_EQ(build, 9);
}

TEST(FsgVersion, DecimalAndPackedFormsConvertBothWays) {
  // The decimal form is year, month, day and a two-digit build run together: 2012, 03, 15 and 07.
  EXPECT_EQ(PackedVersionToDecimal(PackDate(2012, 3, 15), 7), 2012031507u);
  // Only the low byte of the build is used: 300 becomes 44, giving 2012031544.
  EXPECT_EQ(PackedVersionToDecimal(PackDate(2012, 3, 15), 300), 2012031500u + (300 & 0xFF));
  const FsgVersion v = DecimalToPackedDate(2024123199);
  // The last two digits are the build and the rest is the date, so 2024123199 splits into 31
  // December 2024 and build 99.
  EXPECT_EQ(v.date, PackDate(2024, 12, 31));
  EXPECT_EQ(v.build, 99);
}

// ---- what the writer writes ----

TEST(FsgWriter, AnEmptyBuildIsTheBareTablesWithTheirCrc) {
  const std::vector<uint8_t> bytes = BuildFsgBytes({}, PackDate(2012, 3, 15), 7);
  // 32 bytes of file header, 88 bytes of section header and 65536 bucket starts of 4 bytes: 32 +
  // 88 + 262144 = 262264.
  ASSERT_EQ(bytes.size(), 262264u);
  StrictFsgFile file;
  ASSERT_EQ(ParseStrictFsg(bytes, file), "");
  EXPECT_TRUE(file.records.empty());
  // The checksum starts after the 32-byte file header that holds it, so changes to that header do
  // not alter it.
  EXPECT_EQ(file.crc, crc32(0, bytes.data() + 32, 88 + 262144));
  ZRefPtr<IZFsgReader> reader = LoadBytes(bytes);
  ASSERT_TRUE(reader);
  uint32_t version = 0;
  ASSERT_EQ(reader->GetVersion(&version), S_OK);
  EXPECT_EQ(version, 2012031507u);
  uint32_t next = 0;
  // With no entries there is no filled bucket to move to, which is reported as a failure.
  EXPECT_EQ(reader->NextBucket(0, &next), E_FAIL);
}

TEST(FsgWriter, RecordsAtTheBucketEdgesRoundTripThroughFileAndImage) {
  // The first two values are neighbours but fall into buckets 0 and 1, and the two in the last
  // bucket differ only in value2. The list is not ascending, so it reaches the builder through
  // AddSortedRecords.
  const std::vector<SignRecord> records = {
      Rec(0x0000FFFF, 9, 0, 5, 1),   Rec(0x00010000, 9, 0, 6, 2),
      Rec(0xFFFFFFFF, 18, 15, 7, 3), Rec(0xFFFFFFFF, 18, 15, 0xFFFFFFFF, 4),
      Rec(0x00000000, 16, 1, 0, 5),
  };
  const std::vector<uint8_t> bytes = BuildFsgBytes(records, PackDate(2024, 2, 29), 3);
  StrictFsgFile file;
  ASSERT_EQ(ParseStrictFsg(bytes, file), "");
  ASSERT_EQ(file.records.size(), records.size());
  // A type sets the bit of its own number, and pos2 sets bit 16 + pos2. The positions 0, 1 and 15
  // give bits 16, 17 and 31, so type 16 and position 0 share bit 16.
  EXPECT_EQ(file.typeMask, (1u << 9) | (1u << 16) | (1u << 18) | 0x10000u | 0x20000u | (0x10000u << 15));

  ZFsgBuilder builder;
  const FsgSourceInfo source{0, 0, 0, 0, 5};
  builder.Init(&source, 1, nullptr);
  AddSortedRecords(builder, records);
  ZRefPtr<IZFsgReader> image;
  // Without a stream, the build becomes a reader directly in memory. It must answer the queries
  // below just as the reader loaded from the file bytes does.
  ASSERT_EQ(builder.Write(nullptr, image.put()), S_OK);
  const ZRefPtr<IZFsgReader> loaded = LoadBytes(bytes);
  for (IZFsgReader* reader : {loaded.get(), image.get()}) {
    ASSERT_TRUE(reader);
    for (const SignRecord& r : records) {
      uint32_t signId = 0;
      EXPECT_TRUE(Lookup(reader, r, &signId)) << std::hex << r.value1;
      EXPECT_EQ(signId, r.SignID);
    }
    uint32_t key = 0;
    // The search starts behind the bucket of the given key, so bucket 0 is not returned although
    // it holds two entries. Keys come back as the bucket number shifted left by 16.
    ASSERT_EQ(reader->NextBucket(0, &key), S_OK);
    EXPECT_EQ(key, 0x00010000u);
    ASSERT_EQ(reader->NextBucket(key, &key), S_OK);
    EXPECT_EQ(key, 0xFFFF0000u);
    EXPECT_EQ(reader->NextBucket(key, &key), E_FAIL);
    const FsgEntry* entries = nullptr;
    // Preset to 7 to show that an empty bucket sets the count to 0. Such a bucket is a success,
    // with a null entry pointer.
    uint32_t count = 7;
    uint32_t start = 0;
    ASSERT_EQ(reader->GetBucket(0x00050000, &entries, &count, &start), S_OK);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(start, 3u);  // two entries in bucket 0, one in bucket 1
    uint32_t signId = 0;
    // Five records have indices 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(reader->GetSignId(5, &signId), E_FAIL);
    uint8_t kinds[16 * 16] = {};
    int32_t kindCount = 0;
    ASSERT_EQ(reader->GetKinds(kinds, &kindCount), S_OK);
    ASSERT_EQ(kindCount, 1);  // codes 16 and 18 share their bits with the pos2 half: only 9 is a kind
    EXPECT_EQ(kinds[0], 9);
  }
}

// ---- the loader's refusals ----

std::vector<uint8_t> ValidFile() {
  // Bucket 1 holds two entries and bucket 0x20 one. The damage cases below depend on these three
  // records and on where they put the bucket starts.
  return BuildFsgBytes(
      {Rec(0x00010001, 9, 3, 0xAAAA, 11), Rec(0x00010002, 9, 3, 0xBBBB, 12), Rec(0x00200000, 17, 2, 0xCCCC, 13)},
      PackDate(2022, 6, 1), 2);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { StoreU32(b.data() + at, v); }
// Recomputes the checksum after a change behind the file header, so that the loader refuses the
// changed field and not merely a wrong checksum. The size at offset 28 must still lie within the
// buffer, because it sets how many bytes from offset 32 are read.
void FixCrc(std::vector<uint8_t>& b) {
  uint32_t size = 0;
  ByteView(b).ReadU32(28, size);
  Put32(b, 20, static_cast<uint32_t>(crc32(0, b.data() + 32, size)));
}

struct RefusalCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>&);
};

// Each case damages one thing in a valid file. The size at offset 28 leaves out the 32 header
// bytes, so setting it to the whole file length makes it 32 too large; recomputing the checksum
// there would read past the buffer. The count at offset 24 lies before the checksummed bytes and
// needs no new checksum either.
const RefusalCase kRefusals[] = {
    {"ShorterThan4096Bytes", [](std::vector<uint8_t>& b) { b.resize(4095); }},
    {"CutShortOfTheHeaderSize", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
    {"HeaderSizeBeyondTheFile", [](std::vector<uint8_t>& b) { Put32(b, 28, static_cast<uint32_t>(b.size())); }},
    {"HeaderSizeBelowTheSmallestFile",
     [](std::vector<uint8_t>& b) {
       // One less than 88 + 262144 = 262232, the size recorded by a file with no entries.
       Put32(b, 28, 262231);
       FixCrc(b);
     }},
    {"WrongTag",
     [](std::vector<uint8_t>& b) {
       b[32] = 'X';
       FixCrc(b);
     }},
    {"BucketCountNot65536",
     [](std::vector<uint8_t>& b) {
       Put32(b, 68, 65535);
       FixCrc(b);
     }},
    {"CrcMismatch", [](std::vector<uint8_t>& b) { b[262264] ^= 1; }},
    {"BucketTableMoved",
     [](std::vector<uint8_t>& b) {
       // The bucket starts lie at offset 120, right after the two headers; 124 would be one start
       // further on.
       Put32(b, 56, 124);
       FixCrc(b);
     }},
    {"EntryTableMoved",
     [](std::vector<uint8_t>& b) {
       Put32(b, 72, 0x7FFFFFF0);
       FixCrc(b);
     }},
    {"EntryCountLargerThanTheFile",
     [](std::vector<uint8_t>& b) {
       Put32(b, 84, 1000000);
       FixCrc(b);
     }},
    {"SignIdTableBeyondTheFile",
     [](std::vector<uint8_t>& b) {
       Put32(b, 88, 0xFFFFFFF0);
       FixCrc(b);
     }},
    {"SignIdCountAboveTheEntries",
     [](std::vector<uint8_t>& b) {
       // One sign id more than the three entries of the valid file.
       Put32(b, 100, 4);
       FixCrc(b);
     }},
    {"SectionCountDisagreesWithTheSize",
     [](std::vector<uint8_t>& b) {
       Put32(b, 40, 4);
       FixCrc(b);
     }},
    {"HeaderCountDisagrees", [](std::vector<uint8_t>& b) { Put32(b, 24, 2); }},
    {"BucketStartsDecrease",
     [](std::vector<uint8_t>& b) {
       // Three entries come before bucket 0x21, and two before bucket 0x20. Writing 1 here makes
       // the starts fall from 2 to 1, which would give bucket 0x20 a negative length.
       Put32(b, 120 + 4 * 0x21, 1);
       FixCrc(b);
     }},
    {"BucketStartBeyondTheCount",
     [](std::vector<uint8_t>& b) {
       // The last bucket would start at entry 4 when there are only three.
       Put32(b, 120 + 4 * 65535, 4);
       FixCrc(b);
     }},
};

class FsgLoaderRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(FsgLoaderRefusal, RefusesTheFileAndStaysUnloaded) {
  std::vector<uint8_t> bytes = ValidFile();
  GetParam().damage(bytes);
  ZRefPtr<MemoryFile> file(new MemoryFile(bytes));
  file->Release();
  // The reader is created directly because LoadFsgStream gives nothing back on a refusal, and the
  // checks below need the object in its refused state.
  ZRefPtr<ZFsgReader> reader(new ZFsgReader());
  EXPECT_EQ(reader->Load(file.get(), true), E_FAIL);
  // Starts as 1, so the 0 must come from the call.
  int32_t loaded = 1;
  ASSERT_EQ(reader->IsLoaded(&loaded), S_OK);
  EXPECT_EQ(loaded, 0);
  uint32_t count = 0;
  EXPECT_EQ(reader->GetCount(&count), E_FAIL);
  const FsgEntry* entries = nullptr;
  uint32_t start = 0;
  // In the undamaged file this bucket has two entries. A refused reader fails the query instead of
  // reporting an empty bucket, so the caller can tell the two apart.
  EXPECT_EQ(reader->GetBucket(0x00010001, &entries, &count, &start), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Cases, FsgLoaderRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(FsgLoader, AWrongMagicAndBytesBeyondTheSizeDoNotMatter) {
  std::vector<uint8_t> bytes = ValidFile();
  // The magic and the format word lie in the first 32 bytes, outside the checksum, and the 100
  // added bytes lie beyond the recorded size. The checksum therefore still matches without FixCrc.
  bytes[0] = 'Q';
  Put32(bytes, 8, 7);  // nor the format word
  bytes.resize(bytes.size() + 100, 0xEE);
  ZRefPtr<IZFsgReader> reader = LoadBytes(bytes);
  ASSERT_TRUE(reader);
  uint32_t signId = 0;
  EXPECT_TRUE(Lookup(reader.get(), Rec(0x00200000, 17, 2, 0xCCCC, 0), &signId));
  EXPECT_EQ(signId, 13u);
}

TEST(FsgLoader, NullArgumentsAndASecondLoadAreRefused) {
  ZRefPtr<IZFsgReader> reader;
  // A null path or output is E_INVALIDARG, while a path that cannot be opened is E_FAIL.
  EXPECT_EQ(LoadFsgFile(nullptr, reader.put()), E_INVALIDARG);
  EXPECT_EQ(LoadFsgFile(u"/x.fsg", nullptr), E_INVALIDARG);
  EXPECT_EQ(LoadFsgFile(u"/nonexistent/x.fsg", reader.put()), E_FAIL);
  ZRefPtr<MemoryFile> file(new MemoryFile(ValidFile()));
  file->Release();
  ZRefPtr<ZFsgReader> loaded(new ZFsgReader());
  ASSERT_EQ(loaded->Load(file.get(), true), S_OK);
  // A reader takes one file in its lifetime; loading again fails even with the same valid stream.
  EXPECT_EQ(loaded->Load(file.get(), true), E_FAIL);
  EXPECT_EQ(loaded->Load(nullptr, true), E_FAIL);
}

// ---- replacing a target file ----

class FaultyCreator final : public IZQfileCreator {
 public:
  explicit FaultyCreator(CollectingStream::Fault fault) : fault_(fault) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQfileCreator, this}});
  }
  ZQBW_PLAIN_REFCOUNT();
  // A real file for the temporary path, wrapped so that its writes or flush fail.
  HRESULT CreateInstance(uint32_t, IZQFile** out, uint32_t) override;

 private:
  CollectingStream::Fault fault_;
};

// Writes through to the real temporary file what a faulty disk would leave there.
class FaultyFile final : public IZQFile {
 public:
  explicit FaultyFile(CollectingStream::Fault fault) : collected_(new CollectingStream(fault)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFile, this}});
  }
  ZQBW_PLAIN_REFCOUNT();
  HRESULT Open(const WCHAR* path, uint32_t) override {
    // Only remembers the path. The file appears on disk with the first Write.
    path_ = ToFsPath(path);
    return S_OK;
  }
  HRESULT Read(void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Write(const void* buf, uint32_t len, uint32_t* written) override {
    const HRESULT hr = collected_->Write(buf, len, written);
    // Opening the stream truncates the file, so each call writes all bytes collected so far and
    // not just the new ones. The disk then matches the collected content even after a write that
    // failed.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(collected_->bytes().data()),
               static_cast<std::streamsize>(collected_->bytes().size()));
    return hr;
  }
  HRESULT Seek(int32_t, int32_t, uint32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetPosition(uint64_t*) override { return E_FAIL; }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t* size) override { return collected_->GetSize(size); }
  HRESULT Flush() override { return collected_->Flush(); }
  HRESULT ReadAt(uint32_t, int32_t, void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT GetFileName(WCHAR*, uint32_t*) override { return E_FAIL; }

 private:
  ZRefPtr<CollectingStream> collected_;
  std::string path_;
};

// Ignores the requested options and hands the caller one reference, which the caller must release.
HRESULT FaultyCreator::CreateInstance(uint32_t, IZQFile** out, uint32_t) {
  *out = new FaultyFile(fault_);
  (*out)->AddRef();
  return S_OK;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty vector, so a missing target would fail the
  // content comparisons.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t FilesIn(const std::string& folder) {
  // Counts the direct entries of the folder, so 1 means that the target stands there alone.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class FsgSave : public testing::TestWithParam<CollectingStream::Fault> {};

TEST_P(FsgSave, AFaultyWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.File("data.fsg");
  // The temporary stream is closed at the end of the statement, so the old content is on disk
  // before the save starts.
  std::ofstream(target) << "old content";
  ZFsgBuilder builder;
  builder.Init(&kAdd, 1, nullptr);
  AddSortedRecords(builder, {A1, B1});
  ZRefPtr<FaultyCreator> creator(new FaultyCreator(GetParam()));
  // The creator passed here supplies the file that the save writes to, which brings the fault into
  // an otherwise normal save.
  EXPECT_EQ(SaveFsgFile(builder, Utf8ToWide(target), creator.get()), E_FAIL);
  const std::vector<uint8_t> after = ReadFile(target);
  EXPECT_EQ(std::string(after.begin(), after.end()), "old content");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, FsgSave,
                         testing::Values(CollectingStream::Fault::kShortWrite, CollectingStream::Fault::kFailedWrite,
                                         CollectingStream::Fault::kFailedFlush, CollectingStream::Fault::kFlippedByte));

TEST(FsgSaveFile, ReplacesTheTargetWithTheVerifiedFile) {
  TempDir dir;
  const std::string target = dir.File("data.fsg");
  std::ofstream(target) << "old content";
  ZFsgBuilder builder;
  builder.Init(&kAdd, 1, nullptr);
  AddSortedRecords(builder, {A1, B1});
  ASSERT_EQ(SaveFsgFile(builder, Utf8ToWide(target)), S_OK);
  StrictFsgFile file;
  // Read back from the target path, so this checks the replaced file itself and not the bytes held
  // by the builder.
  EXPECT_EQ(ParseStrictFsg(ReadFile(target), file), "");
  EXPECT_EQ(file.records.size(), 2u);
  EXPECT_EQ(FilesIn(dir.path()), 1u);
  // Other processes of the suite load sign files: the private mode of the temporary file must not
  // carry over to the target.
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: read and
  // write for the owner, read for everyone else.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
