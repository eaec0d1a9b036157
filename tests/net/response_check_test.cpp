// The answer check reads each header by its name on its own line.
#include <gtest/gtest.h>

#include "net/response_check.h"

namespace {

// The matching tag is the length XORed with this constant: for 6 that is 0x7A3C91E3.
constexpr uint32_t kTagOfSix = 6 ^ 0x7A3C91E5;

TEST(ResponseCheck, FindsHeadersByNameOnTheirOwnLine) {
  // The value of X-Echo looks like a header itself, so a plain text search would find 99 before 6.
  // The tab and the spaces around the 6 must not end up in the value.
  const std::string text =
      "HTTP/1.1 200 OK\r\nX-Echo: content-length: 99\r\nContent-Length:\t 6 \r\nContent-Tag: 1\r\n\r\n";
  EXPECT_EQ(FindHeaderValue(text, "content-length"), "6");
  EXPECT_EQ(FindHeaderValue(text, "CONTENT-TAG"), "1");
  EXPECT_FALSE(FindHeaderValue(text, "content").has_value());  // a prefix of a name is no name
  EXPECT_FALSE(FindHeaderValue(text, "echo").has_value());
  EXPECT_EQ(FindHeaderValue("Content-Length : 7\r\n", "content-length"), "7");
}

struct CheckCase {
  const char* name;
  std::string headers;
  uint32_t cap;
  bool passes;
};

class HeaderChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(HeaderChecks, PassOnlyWithAMatchingTag) {
  EXPECT_EQ(ResponseHeadersPass(GetParam().headers, GetParam().cap), GetParam().passes);
}

const std::string kTag = std::to_string(kTagOfSix);

// A failing case breaks one condition and keeps the others right. In zero_length the tag does
// match, as 2050789861 is 0 ^ 0x7A3C91E5, so the zero itself is refused; in length_above_cap a
// length of 6 meets a cap of 5.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderChecks,
    testing::Values(CheckCase{"matching", "HTTP/1.1 200 OK\r\ncontent-length: 6\r\ncontent-tag: " + kTag + "\r\n\r\n",
                              100, true},
                    CheckCase{"length_above_cap", "Content-Length: 6\r\nContent-Tag: " + kTag + "\r\n\r\n", 5, false},
                    CheckCase{"tag_only_inside_another_value",
                              "Content-Length: 6\r\nX-Copy: Content-Tag: " + kTag + "\r\n\r\n", 100, false},
                    CheckCase{"length_only_inside_another_value",
                              "X-Copy: content-length: 6\r\nContent-Tag: " + kTag + "\r\n\r\n", 100, false},
                    CheckCase{"zero_length", "Content-Length: 0\r\nContent-Tag: 2050789861\r\n\r\n", 100, false},
                    CheckCase{"no_digits", "Content-Length: six\r\nContent-Tag: " + kTag + "\r\n\r\n", 100, false},
                    CheckCase{"wrong_tag", "Content-Length: 6\r\nContent-Tag: 12345\r\n\r\n", 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// 4294967297 is 2^32 + 1, of which the low 32 bits are 1. Reading stops at the first character
// that is no digit, so "12abc" gives 12, and an empty text gives 0.
TEST(ResponseCheck, NumbersAreReadAs32Bits) {
  EXPECT_EQ(HeaderNumber("4294967297"), 1u);
  EXPECT_EQ(HeaderNumber("12abc"), 12u);
  EXPECT_EQ(HeaderNumber(""), 0u);
}

}  // namespace
