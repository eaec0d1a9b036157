// The sign index: duplicates keep the first SignID, matching picks the first record in sort order,
// buckets grow by doubling into 32-bit entry numbers, and the absent-value marker never matches.
#include <gtest/gtest.h>

#include "fileinfo/izfile_feature.h"
#include "signs/sign_index.h"
#include "support/fake_recogniser.h"

namespace {

SignRecord Rec(uint32_t value1, uint8_t type, uint8_t pos2, uint32_t value2, uint32_t signId) {
  return SignRecord{value1, type, pos2, 0, value2, signId};
}

// Position i reads base + i, so Signs(0x1000) gives 0x1009 at position 9.
std::array<uint32_t, 16> Signs(uint32_t base) {
  std::array<uint32_t, 16> s{};
  for (uint32_t i = 0; i < 16; ++i) s[i] = base + i;
  return s;
}

// Returns the SignID the index holds for the record, which for a duplicate is the earlier one.
// SUCCEEDED also lets S_FALSE through.
uint32_t Add(ZSignIndex& index, const SignRecord& r) {
  uint32_t stored = 0;
  EXPECT_TRUE(SUCCEEDED(index.AddRecord(&r, &stored)));
  return stored;
}

// No match is not an error: Match must return S_OK either way, and a missing hit becomes an empty
// optional.
std::optional<SignIndexMatch> MatchOf(const ZSignIndex& index, FakeRecogniser& file) {
  bool hit = false;
  SignIndexMatch m{};
  EXPECT_EQ(index.Match(&file, &hit, &m), S_OK);
  if (!hit) return std::nullopt;
  return m;
}

// The SignID is not part of what makes records equal: the second Add differs in nothing else, so
// it gets 100 back and the count stays 1.
TEST(SignIndex, AnEqualRecordKeepsTheFirstSignIdAndCountsOnce) {
  ZSignIndex index;
  EXPECT_EQ(Add(index, Rec(0x12345678, 9, 2, 7, 100)), 100u);
  EXPECT_EQ(Add(index, Rec(0x12345678, 9, 2, 7, 200)), 100u);
  EXPECT_EQ(index.insertedCount(), 1u);
  FakeRecogniser file(9, Signs(0));
  file.SetSign(9, 0x12345678);
  file.SetSign(2, 7);
  const auto m = MatchOf(index, file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->SignID, 100u);
  EXPECT_EQ(m->value1, 0x12345678u);
  EXPECT_EQ(m->pos2, 2);
  EXPECT_EQ(m->value2, 7u);
}

// The first three records all fit the file and go in as pos2 5, 3, 4, so neither the first nor the
// last insertion wins. The other two would sort differently but must be passed over: sign 1 is
// 0x1001 and not 0xBAD, and type 16 is not the file's type.
TEST(SignIndex, AmongSeveralMatchesTheSmallestPos2ThenValue2Wins) {
  ZSignIndex index;
  FakeRecogniser file(9, Signs(0x1000));  // sign i is 0x1000 + i
  Add(index, Rec(0x1009, 9, 5, 0x1005, 5));
  Add(index, Rec(0x1009, 9, 3, 0x1003, 3));
  Add(index, Rec(0x1009, 9, 4, 0x1004, 4));
  Add(index, Rec(0x1009, 9, 1, 0xBAD, 1));    // pos2 1 does not match the file
  Add(index, Rec(0x1009, 16, 0, 0x1000, 6));  // another type code
  const auto m = MatchOf(index, file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->SignID, 3u);
}

TEST(SignIndex, PositionsOf16AndAboveReadSign9) {
  ZSignIndex index;
  FakeRecogniser file(9, Signs(0x2000));
  Add(index, Rec(0x2009, 9, 20, 0x2009, 77));
  const auto m = MatchOf(index, file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->SignID, 77u);
}

// A marker in value2 alone is enough to refuse a record: S_FALSE, a stored SignID of 0 and no
// change to the count.
TEST(SignIndex, TheAbsentMarkerIsNeitherStoredNorMatched) {
  ZSignIndex index;
  uint32_t stored = 123;
  const SignRecord both = Rec(kAbsentSignValue, 21, 3, kAbsentSignValue, 9);
  EXPECT_EQ(index.AddRecord(&both, &stored), S_FALSE);
  EXPECT_EQ(stored, 0u);
  const SignRecord second = Rec(0x3009, 9, 3, kAbsentSignValue, 10);
  EXPECT_EQ(index.AddRecord(&second, &stored), S_FALSE);
  EXPECT_EQ(index.insertedCount(), 0u);
  std::array<uint32_t, 16> absent;
  absent.fill(kAbsentSignValue);
  FakeRecogniser noSigns(21, absent);  // an ACE file: every position reads the marker
  EXPECT_FALSE(MatchOf(index, noSigns));
  FakeRecogniser partial(9, Signs(0x3000));
  partial.SetSign(3, kAbsentSignValue);
  EXPECT_FALSE(MatchOf(index, partial));
}

// An empty index and a file whose kind can't be read both give S_OK without a hit; a null file
// gives E_FAIL. Clear removes the records but does not lower insertedCount, which counts
// insertions over the index's lifetime.
TEST(SignIndex, NoTableAFailedKindOrAClearedIndexGiveNoHit) {
  ZSignIndex index;
  FakeRecogniser file(9, Signs(0x4000));
  EXPECT_FALSE(MatchOf(index, file));
  bool hit = true;
  SignIndexMatch m{};
  EXPECT_EQ(index.Match(nullptr, &hit, &m), E_FAIL);
  Add(index, Rec(0x4009, 9, 0, 0x4000, 1));
  ASSERT_TRUE(MatchOf(index, file));
  FakeRecogniser failing(9, Signs(0x4000));
  failing.FailGetKind();
  EXPECT_FALSE(MatchOf(index, failing));
  index.Clear();
  EXPECT_FALSE(MatchOf(index, file));
  EXPECT_EQ(index.insertedCount(), 1u);
  ZSignIndex::Position p{};
  EXPECT_EQ(index.First(&p), E_FAIL);
}

// The upper half of value1 picks the bucket, so 0x0005xxxx puts all records in bucket 5.
TEST(SignIndex, ABucketDoublesAndSwitchesTo32BitNumbersPast65535Entries) {
  ZSignIndex index;
  uint32_t expectedCapacity = 2;
  constexpr uint32_t kRecords = 70000;
  for (uint32_t i = 0; i < kRecords; ++i) {
    // Inserted in descending value2 so that every insertion moves the whole index array.
    Add(index, Rec(0x00050000 | (i % 7), 9, 1, kRecords - i, i + 1));
    const ZSignIndex::BucketShape shape = index.ShapeOf(5);
    // Mirrors the growth rule: the third record turns 2 into 4. Record 32769 raises the capacity
    // to 65536, and the index becomes wide there, since the capacity decides and not the count.
    // Record 65537 raises it to 131072.
    if (shape.count > expectedCapacity) expectedCapacity *= 2;
    ASSERT_EQ(shape.capacity, expectedCapacity) << i;
    ASSERT_EQ(shape.wideIndex, shape.capacity > 65535) << i;
  }
  EXPECT_EQ(index.ShapeOf(5).capacity, 131072u);
  EXPECT_EQ(index.insertedCount(), kRecords);
  // Every record is still found, by matching and by the ordered walk.
  for (uint32_t i : {0u, 1u, 65535u, 65536u, kRecords - 1}) {
    FakeRecogniser file(9, Signs(0));
    file.SetSign(9, 0x00050000 | (i % 7));
    file.SetSign(1, kRecords - i);
    const auto m = MatchOf(index, file);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->SignID, i + 1);
  }
  ZSignIndex::Position p{};
  SignRecord previous{};
  uint32_t walked = 0;
  // The walk ends when Next fails, and walked is still raised in that step, so it equals the
  // number of records visited.
  for (HRESULT hr = index.First(&p); SUCCEEDED(hr); hr = index.Next(&p), ++walked) {
    SignRecord r{};
    ASSERT_EQ(index.Get(p, &r), S_OK);
    // Strictly less, so a record visited twice fails as well. The first round is skipped because
    // previous holds no record yet.
    if (walked) ASSERT_LT(CompareSignRecord(previous, r), 0);
    previous = r;
  }
  EXPECT_EQ(walked, kRecords);
}

TEST(SignIndex, TheWalkVisitsBucketsInOrderAndRebuildsValue1) {
  ZSignIndex index;
  const std::vector<SignRecord> records = {Rec(0xFFFFFFFF, 9, 0, 1, 1), Rec(0x00000000, 9, 0, 1, 2),
                                           Rec(0x0001FFFF, 9, 0, 1, 3), Rec(0x00010000, 18, 2, 3, 4),
                                           Rec(0x00010000, 9, 2, 3, 5)};
  for (const SignRecord& r : records) Add(index, r);
  std::vector<uint32_t> order;
  ZSignIndex::Position p{};
  for (HRESULT hr = index.First(&p); SUCCEEDED(hr); hr = index.Next(&p)) {
    SignRecord r{};
    ASSERT_EQ(index.Get(p, &r), S_OK);
    order.push_back(r.SignID);
    if (r.SignID == 1) EXPECT_EQ(r.value1, 0xFFFFFFFFu);
  }
  // Buckets come in the order 0, 1, 0xFFFF. Inside bucket 1 the lower half of value1 decides first
  // and the type next, so type 9 (SignID 5) precedes type 18 (SignID 4), and 0x0001FFFF comes
  // last.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 5, 4, 3, 1}));
}

}  // namespace
