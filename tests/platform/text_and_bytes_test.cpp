/*
 * Checks conversions between text and bytes, and reads that must stay within their buffer. UTF-8
 * conversion comes in two kinds: a plain one that replaces what it cannot decode, and an escaped
 * one for file names that keeps each undecodable byte so the name converts back exactly. The
 * remaining tests fix the text and byte order of GUIDs, the digits of hex output and the failure
 * rules of the byte readers.
 */
#include <gtest/gtest.h>

#include "platform/byte_reader.h"
#include "platform/guid.h"
#include "platform/hex_digits.h"
#include "platform/wide_string.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8RoundTrip : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, ConvertsBothWays) {
  EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(WideToUtf8(GetParam().utf16), GetParam().utf8);
}

// The cases cover the four lengths of a UTF-8 sequence, one to four bytes. The longest needs two
// UTF-16 units.
INSTANTIATE_TEST_SUITE_P(Texts, Utf8RoundTrip,
                         testing::Values(Utf8Case{"ascii", "abc", u"abc"}, Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"},
                                         Utf8Case{"three_byte", "\xE4\xB8\xAD", u"\u4E2D"},
                                         Utf8Case{"surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"}),
                         [](const auto& info) { return info.param.name; });

struct FileNameCase {
  const char* name;
  std::string bytes;
  std::u16string wide;
};

class FileNameRoundTrip : public testing::TestWithParam<FileNameCase> {};

// A name that is not UTF-8 must still name the same file after the trip through UTF-16.
TEST_P(FileNameRoundTrip, EveryByteComesBack) {
  EXPECT_EQ(BytesToWideEscaped(GetParam().bytes), GetParam().wide);
  EXPECT_EQ(WideToBytesEscaped(GetParam().wide), GetParam().bytes);
}

// A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus the byte, so 0xE9 gives
// 0xDCE9. The sequence ED B2 80 would decode to 0xDC80, which is itself the escape for byte 80. It
// is therefore escaped byte by byte, or three bytes would come back as one.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameRoundTrip,
    testing::Values(FileNameCase{"utf8_stays_text", "caf\xC3\xA9", u"caf\u00E9"},
                    FileNameCase{"latin1_byte", "caf\xE9.bin", u"caf\xDCE9.bin"},
                    FileNameCase{"byte_ff", "\xFF", u"\xDCFF"},
                    FileNameCase{"cut_sequence_keeps_the_next_byte", "\xC3z", u"\xDCC3z"},
                    FileNameCase{"encoded_surrogate_is_three_bytes", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},
                    FileNameCase{"overlong_nul", "\xC0\x80", u"\xDCC0\xDC80"},
                    FileNameCase{"pair_stays_a_pair", "\xF0\x9F\x98\x80\xE9", u"\U0001F600\xDCE9"}),
    [](const auto& info) { return info.param.name; });

TEST(WideText, OnlyEscapeUnitsBecomeBytes) {
  // A lone surrogate outside the escape range stands for no byte: it is written as U+FFFD.
  const std::u16string lone{static_cast<char16_t>(0xD800), u'a', static_cast<char16_t>(0xDC7F)};
  // Escapes start at 0xDC80, since bytes below 0x80 are ASCII and always valid. 0xDC7F lies just
  // under that range and is replaced like the other lone surrogate.
  EXPECT_EQ(WideToBytesEscaped(lone),
            "\xEF\xBF\xBD"
            "a\xEF\xBF\xBD");
}

TEST(WideText, InvalidInputBecomesReplacementOrQuestionMark) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter a would become part of it.
  EXPECT_EQ(Utf8ToWide("\xFF"
                       "a"),
            u"\uFFFDa");
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), u"\uFFFD");  // overlong NUL
  const std::u16string lone{u'a', static_cast<char16_t>(0xD800), u'b'};
  // The ANSI form marks the lone surrogate with a question mark, where UTF-8 has room for U+FFFD.
  EXPECT_EQ(WideToAnsi(lone), "a?b");
  EXPECT_EQ(WideToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Guid, TextFormAndByteOrder) {
  constexpr GUID g = MakeGuid("{2CC4F9AE-0BE9-475C-841D-CC1756CCFD3B}");
  EXPECT_EQ(GuidToString(g), "{2CC4F9AE-0BE9-475C-841D-CC1756CCFD3B}");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&g);
  // The field 2CC4F9AE lies in memory as AE F9 C4 2C.
  EXPECT_EQ(bytes[0], 0xAE);  // the first field is stored little-endian
  // Byte order, not numeric order: 0x100 is stored 00 01 00 00 and sorts before 1 (01 00 00 00).
  EXPECT_TRUE(GuidBytesLess(MakeGuid("00000100-0000-0000-0000-000000000000"),
                            MakeGuid("00000001-0000-0000-0000-000000000000")));
}

TEST(HexDigits, HighHalfFirstInEitherCaseAndAppendedAfterExistingText) {
  const uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
  EXPECT_EQ(HexText(bytes, sizeof bytes, HexCase::kUpper), "009FA0FF");
  EXPECT_EQ(HexText(bytes, sizeof bytes, HexCase::kLower), "009fa0ff");
  EXPECT_EQ(HexText(bytes, 0, HexCase::kLower), "");
  WString wide = u"k=";
  // Starts at the second byte and takes two, 9F and A0. The text already in the string must stay
  // in front.
  AppendHex(wide, bytes + 1, 2, HexCase::kLower);
  EXPECT_EQ(wide, u"k=9fa0");
}

TEST(ByteView, ReadsFailInsteadOfRunningPastTheEnd) {
  const uint8_t data[] = {1, 2, 3, 4, 5};
  ByteView view(data, sizeof data);
  uint32_t v = 0;
  // Offset 1 is the last one with four bytes left in a view of five. The bytes 2, 3, 4, 5 are read
  // little-endian as 0x05040302.
  EXPECT_TRUE(view.ReadU32(1, v));
  EXPECT_EQ(v, 0x05040302u);
  EXPECT_FALSE(view.ReadU32(2, v));
  // The end would wrap around to 2, which looks as if it lay within the five bytes. The bounds
  // check must not rest on that sum.
  EXPECT_FALSE(view.ReadU32(UINT64_MAX - 1, v));  // offset + size wraps
  EXPECT_FALSE(view.Sub(4, UINT64_MAX).has_value());
  ByteCursor cursor(view);
  cursor.U32();
  // Four of the five bytes are used, so two more do not fit and the failure is recorded at offset
  // 4.
  cursor.U16();
  EXPECT_FALSE(cursor.ok());
  EXPECT_EQ(cursor.failed_at(), 4u);
  // One byte, the value 5, is still unread, but a failed cursor returns 0 instead of going on from
  // there.
  EXPECT_EQ(cursor.U8(), 0);  // stays failed
}

}  // namespace
