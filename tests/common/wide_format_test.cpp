/*
 * Checks a formatter that takes a wide format string and returns UTF-8 text. Each test goes
 * through one variadic helper, which passes its arguments on as a va_list together with a limit.
 * That limit counts UTF-16 units of the formatted text and is applied before the conversion, so
 * the returned string can hold more bytes than the limit.
 */
#include <gtest/gtest.h>

#include <climits>

#include "platform/logger.h"

namespace {

std::string Format(size_t maxChars, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatWideV(fmt, args, maxChars);
  va_end(args);
  return text;
}

// Longer than any text formatted with it here, so those tests never meet the cut.
constexpr size_t kWide = 2047;

TEST(WideFormat, ReadsArgumentsAsAWidePrintfDoes) {
  const char16_t* wide = u"\u4E2Dx";
  EXPECT_EQ(Format(kWide, u"%s|%ls|%ws", wide, wide, wide), "\xE4\xB8\xADx|\xE4\xB8\xADx|\xE4\xB8\xADx");
  EXPECT_EQ(Format(kWide, u"%S|%hs", "narrow", "also"), "narrow|also");
  EXPECT_EQ(Format(kWide, u"%c%hc%C", u'\u00E9', 'n', 'N'), "\xC3\xA9nN");
  EXPECT_EQ(Format(kWide, u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abcdef"), "[   ab][ab   ][ab]");
  EXPECT_EQ(Format(kWide, u"[%3s]", u"\u4E2D"), "[  \xE4\xB8\xAD]");  // widths count characters
  EXPECT_EQ(Format(kWide, u"%d %5.2f %x %X %o %u%%", -12, 3.14159, 255, 255, 8, 7u), "-12  3.14 ff FF 10 7%");
  EXPECT_EQ(Format(kWide, u"%lld %I64d %I64u %zu", LLONG_MIN, 1LL << 40, ~0ULL, size_t{9}),
            "-9223372036854775808 1099511627776 18446744073709551615 9");
  // The length prefixes narrow the value first: 70000 - 65536 = 4464 and 300 - 256 = 44.
  EXPECT_EQ(Format(kWide, u"%hd %hhu", 70000, 300), "4464 44");
  EXPECT_EQ(Format(kWide, u"[%*d][%-*d][%.*s]", 4, 1, 3, 2, 1, u"xyz"), "[   1][2  ][x]");
  EXPECT_EQ(Format(kWide, u"%s %S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            "(null) (null)");
}

TEST(WideFormat, NeverWritesThroughPercentNAndKeepsLaterArgumentsInPlace) {
  int untouched = 5;
  // The pointer is consumed though nothing is stored; otherwise %d would print part of the pointer
  // instead of 42.
  EXPECT_EQ(Format(kWide, u"a%nb%d", &untouched, 42), "ab42");
  EXPECT_EQ(untouched, 5);
  EXPECT_EQ(Format(kWide, u"tail %"), "tail ");  // an incomplete conversion ends the text
}

TEST(WideFormat, CutsAtCharactersBeforeConverting) {
  EXPECT_EQ(Format(3, u"%s", u"\u4E2D\u4E2D\u4E2D\u4E2D"), "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD");
  EXPECT_EQ(Format(4, u"ab%d", 12345), "ab12");
  EXPECT_EQ(Format(5, u"%100000d", 1), "     ");  // a huge width costs no more than the cut
  // A cut through a surrogate pair leaves an unpaired half, which has no mapping.
  EXPECT_EQ(Format(2, u"a%s", u"\U0001F600"), "a?");
}

}  // namespace
