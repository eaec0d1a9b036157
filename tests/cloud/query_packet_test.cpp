/*
 * Checks how PackQuery turns a batch of file records into one binary request body. A QueryBatch
 * supplies the records, an AnsweredKeyMap carries the keys already asked for from one call to the
 * next, and ZQueryExtraBlocks frees the extra blocks that duplicates receive. The returned packet
 * tells how many records entered the body, how many inputs were used up and which were refused, so
 * a caller can continue after the consumed ones. The tests pin the byte layout, the names and keys
 * of sign-only records, duplicates, and records too long for a 16-bit length.
 */
#include <gtest/gtest.h>

#include "cloud/net_result_extra.h"
#include "cloud/query_packet.h"
#include "platform/byte_reader.h"
#include "platform/hex_digits.h"
#include "platform/md5.h"
#include "platform/wide_string.h"
#include "support/query_records.h"

namespace {

TEST(QueryPacketTest, TwoRecordsOneWithExtraDataPackBitForBit) {
  QueryBatch batch;
  batch.Add(KeyOf(0xAA), u"a");
  batch.Add(KeyOf(0xBB), u"/d/b");
  batch.Info(0).record.peAnomalyFlags = 0x12345;
  batch.Info(1).extra = {1, 2, 3};
  AnsweredKeyMap map;
  ZQueryExtraBlocks blocks;
  const QueryPacket packet = PackQuery(map, batch.List(), batch.count(), 30, blocks);
  EXPECT_EQ(packet.records, 2u);
  EXPECT_EQ(packet.consumed, 2u);
  // The first byte is the record count. A record opens with a little-endian length: 0x0064 = 100
  // is 99 fixed bytes plus the name "a", and the extra offset in its last two fixed bytes is 0
  // because there is no extra data. The second length is 0x006A = 106, from 99 + 4 name bytes + 3
  // extra bytes, with the extra offset at 0x0067 = 103. Of 0x12345 only the low 16 bits are sent,
  // as 45 23.
  EXPECT_EQ(HexText(packet.body.data(), packet.body.size(), HexCase::kUpper),
            "026400AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC0C0C0C0E803000045230000000001AA000000AB010101AC020202AD03"
            "0303AE040404AF050505B0060606B1070707B2080808B3090909B40A0A0AB50B0B0BB60C0C0CB70D0D0DB80E0E0EB90F"
            "0F0F0000616A00BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBC0C0C0C0E803000000000000000001BB000000BC010101BD02"
            "0202BE030303BF040404C0050505C1060606C2070707C3080808C4090909C50A0A0AC60B0B0BC70C0C0CC80D0D0DC90E"
            "0E0ECA0F0F0F67002F642F62010203");
}

TEST(QueryPacketTest, SignOnlyNamesAreBaseNames) {
  const std::u16string longBase(300, u'x');
  const std::u16string longName = u"/d/" + longBase;
  struct Case {
    const char* what;
    std::u16string display;
    std::string sent;
  } cases[] = {
      {"backslash wins", u"C:\\dir/x\\file.exe", "file.exe"},
      {"slash without backslash", u"/data/dir/file.exe", "file.exe"},
      {"no separator", u"file.exe", ""},
      {"ends in a separator", u"/data/dir/", ""},
      {"300-character base name", longName, std::string(255, 'x')},
      {"wide text as UTF-8", u"/d/\u00e9t\u00e9.exe", "\xc3\xa9t\xc3\xa9.exe"},
  };
  for (const Case& c : cases) {
    QueryBatch batch;
    // A sign-only record sends the part after the last separator, or an empty name if nothing
    // follows or no separator exists; the full type sends the whole display name.
    EXPECT_EQ(QueryRecordName(batch.Add(KeyOf(1), c.display, kQueryTypeSignOnly)), c.sent) << c.what;
    EXPECT_EQ(QueryRecordName(batch.Add(KeyOf(2), c.display, kQueryTypeFull)), WideToUtf8(c.display)) << c.what;
  }
}

TEST(QueryPacketTest, SignKeyIsTheMd5OfSignsAndKindAndDedupesIdenticalSignOnlyFiles) {
  QueryBatch batch;
  batch.Add(KeyOf(0x10), u"/a", kQueryTypeSignOnly);
  batch.Add(KeyOf(0x10), u"/b", kQueryTypeSignOnly);
  batch.Info(0).record.fileKind = 5;
  batch.Info(1).record.fileKind = 5;
  std::memset(batch.Info(1).record.md5, 0x77, 16);  // the file's own digest plays no part
  AnsweredKeyMap map;
  ZQueryExtraBlocks blocks;
  const QueryPacket packet = PackQuery(map, batch.List(), batch.count(), 30, blocks);
  EXPECT_EQ(packet.records, 1u);
  // Both inputs are used up by one record, because the computed keys are equal although the stored
  // digests and names differ.
  EXPECT_EQ(packet.consumed, 2u);
  std::vector<uint8_t> keyed;
  for (uint32_t sign : batch.Info(0).record.sign) AppendU32(keyed, sign);
  AppendU32(keyed, 5);
  Digest16 expected{};
  Md5Of(keyed.data(), keyed.size(), expected);
  EXPECT_EQ(std::memcmp(batch.Info(0).record.md5, expected.data(), 16), 0);
  EXPECT_EQ(std::memcmp(batch.Info(1).record.md5, expected.data(), 16), 0);
  // The key follows the count byte and the two length bytes, hence offset 3.
  EXPECT_EQ(std::memcmp(packet.body.data() + 3, expected.data(), 16), 0);
}

TEST(QueryPacketTest, LimitCountsDistinctRecordsAndDuplicatesTakeTheStoredAnswer) {
  QueryBatch batch;  // [A, A, B, C]
  batch.Add(KeyOf(0xA));
  batch.Add(KeyOf(0xA));
  batch.Add(KeyOf(0xB));
  batch.Add(KeyOf(0xC));
  AnsweredKeyMap map;
  ZQueryExtraBlocks blocks;
  QueryPacket first = PackQuery(map, batch.List(), batch.count(), 2, blocks);
  EXPECT_EQ(first.records, 2u);  // A and B
  // The limit of 2 is reached at B, but the second A costs no record, so three inputs are consumed
  // and C waits for the next call.
  EXPECT_EQ(first.consumed, 3u);
  EXPECT_EQ(first.body[0], 2);

  // A's answer arrives; C goes alone, and a later A only takes the stored answer.
  batch[0].result->status = kNetStatusBlack;
  // The map refers to the result of the first A, so an answer written here after packing is what a
  // later A receives. The batch must therefore outlive the use of the map.
  batch[0].result->signId = 42;
  NetResultExtraPtr answerBlock(NewAnswerExtra("1@2", "w32.x.(zcloud)"));
  batch[0].result->extra = answerBlock.get();
  QueryPacket second = PackQuery(map, batch.List() + 3, 1, 2, blocks);
  EXPECT_EQ(second.records, 1u);
  EXPECT_EQ(second.consumed, 1u);

  QueryBatch later;
  later.Add(KeyOf(0xA));
  const QueryPacket none = PackQuery(map, later.List(), later.count(), 2, blocks);
  EXPECT_TRUE(none.body.empty());
  EXPECT_EQ(none.records, 0u);
  EXPECT_EQ(none.consumed, 1u);
  EXPECT_EQ(later[0].result->status, kNetStatusBlack);
  EXPECT_EQ(later[0].result->signId, 42u);
  ASSERT_NE(later[0].result->extra, nullptr);
  // The duplicate gets a block of its own with the same content, which is freed through blocks and
  // not together with answerBlock.
  EXPECT_NE(later[0].result->extra, answerBlock.get());
  EXPECT_EQ(ExtraVirusName(later[0].result->extra), "w32.x.(zcloud)");
  EXPECT_TRUE(blocks.Free(later[0].result->extra));
  // answerBlock owns this block and is destroyed before batch, so the borrowed pointer is cleared
  // before it can dangle.
  batch[0].result->extra = nullptr;
}

TEST(QueryPacketTest, RecordsPastTheSixteenBitLengthAreCutOrRefused) {
  QueryBatch batch;
  batch.Add(KeyOf(1), u"/d/" + std::u16string(100, u'n'));
  batch.Add(KeyOf(2), u"/d/ok");
  batch.Add(KeyOf(3), u"/d/huge");
  // 65535 - 99 - 10 = 65426 extra bytes, so the 103-byte name is cut to 10 and the record is
  // exactly 0xFFFF long. Extra data is kept whole; only the name gives way.
  batch.Info(0).extra.assign(0xFFFF - 99 - 10, 0xEE);  // room for 10 name bytes only
  // 99 + 65437 = 65536, one more than the length field can hold even with an empty name.
  batch.Info(2).extra.assign(0xFFFF - 98, 0xEE);       // cannot fit at all
  AnsweredKeyMap map;
  ZQueryExtraBlocks blocks;
  const QueryPacket packet = PackQuery(map, batch.List(), batch.count(), 30, blocks);
  EXPECT_EQ(packet.records, 2u);
  EXPECT_EQ(packet.consumed, 3u);
  ASSERT_EQ(packet.refused.size(), 1u);
  EXPECT_EQ(packet.refused[0], &batch[2]);
  ByteView body(packet.body.data(), packet.body.size());
  uint16_t length = 0, extraOffset = 0;
  ASSERT_TRUE(body.ReadU16(1, length));
  ASSERT_TRUE(body.ReadU16(1 + 97, extraOffset));
  EXPECT_EQ(length, 0xFFFF);
  EXPECT_EQ(extraOffset, 99 + 10);
  EXPECT_EQ(packet.body.size(), 1u + 0xFFFF + 99 + 5);
}

TEST(QueryPacketTest, RecordWithoutInfoIsRefusedAndNothingIsSent) {
  QueryBatch batch;
  batch.Add(KeyOf(1));
  batch[0].SetFileInfo(nullptr);
  AnsweredKeyMap map;
  ZQueryExtraBlocks blocks;
  const QueryPacket packet = PackQuery(map, batch.List(), batch.count(), 30, blocks);
  EXPECT_TRUE(packet.body.empty());
  // A refused input still counts as consumed, otherwise a caller looping over the batch would meet
  // it again without end.
  EXPECT_EQ(packet.consumed, 1u);
  EXPECT_EQ(packet.refused.size(), 1u);
}

}  // namespace
