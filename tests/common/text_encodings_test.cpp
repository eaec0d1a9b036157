/*
 * Checks the conversions between raw bytes and their hex or base64 text, in both directions. The
 * encoders are held to exact output and, where they take a bound or keep an inline buffer, to the
 * length at which the text plus its NUL no longer fits. The decoders are run through tables of
 * good and bad texts. They differ on failure: the hex decoder leaves the caller's buffer as it
 * was, while the strict base64 decoder empties its output string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base64_text.h"
#include "common/hex_text.h"
#include "platform/wide_string.h"

namespace {

const uint8_t kBytes[] = {0x00, 0x0A, 0xF0, 0x9C, 0xFF};

TEST(HexText, WritesUpperCaseWithinTheBound) {
  char out[11];
  // The filler makes a missing terminator visible: five bytes give ten digits, and the eleventh
  // character must have been overwritten with the NUL.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(BytesToHexBounded(kBytes, sizeof kBytes, out, sizeof out), 0);
  EXPECT_STREQ(out, "000AF09CFF");
  // The bound must leave room for the NUL: 16 bytes need 33 characters, 32 fail.
  char digest[33];
  const uint8_t sixteen[16] = {};
  EXPECT_EQ(BytesToHexBounded(sixteen, 16, digest, 33), 0);
  EXPECT_EQ(BytesToHexBounded(sixteen, 16, digest, 32), -1);
  EXPECT_EQ(BytesToHexBounded(nullptr, 1, digest, 33), -1);
  EXPECT_EQ(BytesToHexBounded(sixteen, 1, nullptr, 33), -1);
  EXPECT_EQ(BytesToHexBounded(sixteen, SIZE_MAX, digest, 33), -1);  // 2 x len wraps

  // The unbounded writers report success as 1 and failure as 0, whereas the bounded one returns 0
  // and -1. A caller moved from one to the other must change its test.
  EXPECT_EQ(BytesToHexUpper(kBytes, sizeof kBytes, out), 1);
  EXPECT_STREQ(out, "000AF09CFF");
  EXPECT_EQ(BytesToHexUpper(nullptr, 1, out), 0);
  WCHAR wide[11];
  EXPECT_EQ(BytesToHexUpperW(kBytes, sizeof kBytes, wide), 1);
  EXPECT_EQ(WString(wide), u"000AF09CFF");
  EXPECT_EQ(BytesToHexUpperW(kBytes, 1, nullptr), 0);
}

struct DecodeCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* text;
  // The exact number of bytes the text must yield, not an upper limit.
  uint32_t outLen;
  bool ok;
  std::vector<uint8_t> bytes;  // expected out on success
};

class HexDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(HexDecode, DecodesExactlyOrLeavesOutAlone) {
  const DecodeCase& c = GetParam();
  // The spare byte guards the end of the buffer. It also keeps data() non-null when outLen is 0,
  // so the empty case does not run into the refusal of null pointers.
  std::vector<uint8_t> out(c.outLen + 1, 0xEE);
  EXPECT_EQ(ZHexDecoder::Decode(c.text, out.data(), c.outLen), c.ok);
  if (c.ok) {
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.outLen), c.bytes);
  } else {
    // Digits before the bad one must not show up in the buffer either, so a caller can keep a
    // default there and ignore a failed decode.
    EXPECT_EQ(out, std::vector<uint8_t>(c.outLen + 1, 0xEE));
  }
  EXPECT_EQ(out.back(), 0xEE);  // never past outLen
}

// A value of n bytes takes 2n digits or one fewer: "0aF" for two bytes gives 0A and then F0. The
// texts with a bad character have a fitting length, so "0 a1" can fail only because of its blank.
INSTANTIATE_TEST_SUITE_P(Texts, HexDecode,
                         testing::Values(DecodeCase{"pairs_either_case", "00aFf0Bc", 4, true, {0x00, 0xAF, 0xF0, 0xBC}},
                                         DecodeCase{"odd_final_digit_is_high_half", "0aF", 2, true, {0x0A, 0xF0}},
                                         DecodeCase{"empty_into_nothing", "", 0, true, {}},
                                         DecodeCase{"too_long", "0a0b0c", 2, false, {}},
                                         DecodeCase{"too_short_for_the_value", "0a", 2, false, {}},
                                         DecodeCase{"empty_into_a_value", "", 2, false, {}},
                                         DecodeCase{"not_a_digit", "0g", 1, false, {}},
                                         DecodeCase{"blank_inside", "0 a1", 2, false, {}},
                                         DecodeCase{"beyond_ascii", "0\xC3\xA9", 2, false, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(HexDecode, RefusesNullArguments) {
  uint8_t out[1];
  EXPECT_FALSE(ZHexDecoder::Decode(nullptr, out, 1));
  EXPECT_FALSE(ZHexDecoder::Decode("00", nullptr, 1));
}

TEST(Base64Text, EncodesInlineOrOnTheHeap) {
  EXPECT_STREQ(ZBase64Text("abc").c_str(), "YWJj");
  EXPECT_STREQ(ZBase64Text("ab").c_str(), "YWI=");
  EXPECT_STREQ(ZBase64Text("a").c_str(), "YQ==");
  // Bytes above 0x7F must be taken as unsigned, or sign bits would spill into the neighbouring
  // digits.
  EXPECT_STREQ(ZBase64Text("\xFF\xFE\xFD").c_str(), "//79");
  EXPECT_STREQ(ZBase64Text(nullptr).c_str(), "");
  EXPECT_FALSE(ZBase64Text("abc").onHeap());

  const std::string text300(300, 'x');
  const ZBase64Text large(text300.c_str());
  EXPECT_TRUE(large.onHeap());
  // 300 bytes are 100 groups of three, each giving four characters. The size leaves out the NUL.
  EXPECT_EQ(large.size(), 400u);
  EXPECT_EQ(std::strlen(large.c_str()), 400u);
  EXPECT_EQ(std::string(large.c_str()).find_first_of("\r\n"), std::string::npos);
  EXPECT_FALSE(ZBase64Buffer(text300.c_str()).onHeap());  // the larger inline buffer holds it

  // The boundary: 189 bytes give 252 characters and the NUL, which fit 256; 192 give 256, which do not.
  EXPECT_FALSE(ZBase64Text(std::string(189, 'y').c_str()).onHeap());
  EXPECT_TRUE(ZBase64Text(std::string(192, 'y').c_str()).onHeap());
  // Where the text is stored must not change it: the same 192 bytes are encoded by both classes.
  // The temporaries live until the comparison is done, so their c_str() pointers are still valid.
  EXPECT_STREQ(ZBase64Text(std::string(192, 'y').c_str()).c_str(),
               ZBase64Buffer(std::string(192, 'y').c_str()).c_str());
}

struct StrictBase64Case {
  const char* name;
  // A std::string rather than a char pointer, so that the case with a NUL inside keeps its full
  // length.
  std::string text;
  bool ok;
  std::string bytes;
};

// Upload answers are decoded strictly: a captive portal's HTML page or a proxy's error text must
// never pass for a cloud answer.
TEST(Base64Text, DecodesStrictly) {
  // Line breaks are the only characters skipped. The rest must form whole groups of four with at
  // most two padding characters, and those only at the very end. "Y===" fails because one digit
  // carries six bits, too few for a byte.
  const StrictBase64Case cases[] = {
      {"empty", "", true, ""},
      {"three bytes", "YWJj", true, "abc"},
      {"two bytes padded", "YWI=", true, "ab"},
      {"one byte padded", "YQ==", true, "a"},
      {"high bytes", "//79", true, "\xFF\xFE\xFD"},
      {"line breaks between characters", "YW\r\nJj\nYQ==\r\n", true, "abca"},
      {"html page", "<html><body>Login</body></html>", false, ""},
      {"space", "YW Jj", false, ""},
      {"tab", "YWJj\t", false, ""},
      {"short group", "YWJ", false, ""},
      {"one digit and padding", "Y===", false, ""},
      {"three padding characters", "YQ===", false, ""},
      {"text after the padding", "YQ==YWJj", false, ""},
      {"padding alone", "====", false, ""},
      {"url-safe alphabet", "-_-_", false, ""},
      {"NUL inside", std::string("YW\0Jj", 5), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Old content shows that a refused text clears the output, since rejected cases expect an
    // empty string.
    std::string out = "stale";
    EXPECT_EQ(Base64DecodeStrict(ByteView(c.text.data(), c.text.size()), out), c.ok);
    EXPECT_EQ(out, c.bytes);
  }
}

}  // namespace
