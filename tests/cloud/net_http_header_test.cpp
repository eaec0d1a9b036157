/*
 * Pins down the text of the c request field and its encoded form, byte for byte. The setters store
 * channel, key and machine values, CFieldText joins them with a UUID, a signature and two numbers,
 * and EncodeCField turns that text into Base64 lines. BuildCField does both steps with a fresh
 * UUID, so its output can only be compared with itself. The other tests pass a fixed UUID to stay
 * reproducible.
 */
#include <gtest/gtest.h>

#include "cloud/net_http_header.h"
#include "common/fixed_values.h"
#include "platform/hresult.h"

namespace {

constexpr char kUuid[] = "0123456789ABCDEF0123456789ABCDEF";

class NetHttpHeaderTest : public ::testing::Test {
 protected:
  NetHttpHeaderTest() {
    header.SetP("harrowin");
    header.SetProduct("test-channel");
    header.SetKey(kDefaultRequestKey);
    header.SetUuid("00112233445566778899AABBCCDDEEFF");
  }
  ZQBWNetHttpHeader header;
};

TEST_F(NetHttpHeaderTest, FieldTextCarriesTheSignedValuesAndTheLowSixteenBitsOfTheLength) {
  // 70000 - 65536 = 4464, the value of ds.
  EXPECT_EQ(header.CFieldText(kUuid, 1234, 70000),
            "c=test-channel&v=3&u=0123456789ABCDEF0123456789ABCDEF&s=1475012787&p=harrowin"
            "&cid=00112233445566778899AABBCCDDEEFF&cv=zqbwdet2_2, 0, 1, 5&sd=1234&ds=4464");
  // The text has 153 bytes: two lines of 57 bytes become 76 characters each, and the last 39 bytes
  // become 52 without padding.
  EXPECT_EQ(ZQBWNetHttpHeader::EncodeCField(header.CFieldText(kUuid, 1234, 70000)),
            "Yz10ZXN0LWNoYW5uZWwmdj0zJnU9MDEyMzQ1Njc4OUFCQ0RFRjAxMjM0NTY3ODlBQkNERUYmcz0x\r\n"
            "NDc1MDEyNzg3JnA9aGFycm93aW4mY2lkPTAwMTEyMjMzNDQ1NTY2Nzc4ODk5QUFCQkNDRERFRUZG\r\n"
            "JmN2PXpxYndkZXQyXzIsIDAsIDEsIDUmc2Q9MTIzNCZkcz00NDY0");
}

TEST_F(NetHttpHeaderTest, EmptyKeySignsTheUuidAloneAndEmptyUuidDropsCid) {
  header.SetKey("");
  header.SetUuid("");
  EXPECT_EQ(header.CFieldText(kUuid, 0, 0),
            "c=test-channel&v=3&u=0123456789ABCDEF0123456789ABCDEF&s=3614140742&p=harrowin"
            "&cv=zqbwdet2_2, 0, 1, 5&sd=0&ds=0");
  EXPECT_EQ(ZQBWNetHttpHeader::EncodeCField(header.CFieldText(kUuid, 0, 0)),
            "Yz10ZXN0LWNoYW5uZWwmdj0zJnU9MDEyMzQ1Njc4OUFCQ0RFRjAxMjM0NTY3ODlBQkNERUYmcz0z\r\n"
            "NjE0MTQwNzQyJnA9aGFycm93aW4mY3Y9enFid2RldDJfMiwgMCwgMSwgNSZzZD0wJmRzPTA=");
}

TEST_F(NetHttpHeaderTest, LinesBreakEverySeventySixCharactersWithoutATrailingBreak) {
  // 57 bytes fill exactly one line. The 58th adds a break and one padded group of 4 characters.
  const std::string exact = ZQBWNetHttpHeader::EncodeCField(std::string(57, 'a'));
  EXPECT_EQ(exact.size(), 76u);
  EXPECT_EQ(exact.find('\r'), std::string::npos);
  const std::string longer = ZQBWNetHttpHeader::EncodeCField(std::string(58, 'a'));
  EXPECT_EQ(longer.size(), 76u + 2 + 4);
  EXPECT_EQ(longer.substr(76, 2), "\r\n");
  EXPECT_EQ(ZQBWNetHttpHeader::EncodeCField(""), "");
}

TEST_F(NetHttpHeaderTest, FreshFieldsCarryANewUpperCaseUuidEachTime) {
  std::string first, second;
  ASSERT_EQ(header.BuildCField(&first, 7, 8), S_OK);
  ASSERT_EQ(header.BuildCField(&second, 7, 8), S_OK);
  // The arguments are equal, so only the UUID can differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(header.BuildCField(nullptr, 0, 0), E_POINTER);
}

TEST_F(NetHttpHeaderTest, TextsThatWouldAddFieldsAreRefused) {
  for (const char* bad : {"chan&cid=x", "a=b", "100%"}) {
    EXPECT_EQ(header.SetProduct(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(header.SetP(bad), E_INVALIDARG) << bad;
  }
  // A refused text leaves the stored one in place.
  EXPECT_STREQ(header.GetProduct(), "test-channel");
  EXPECT_EQ(header.SetProduct(nullptr), E_INVALIDARG);
  EXPECT_EQ(header.SetKey(nullptr), E_INVALIDARG);
  // Too long is not refused: 40 characters are cut to 32.
  EXPECT_EQ(header.SetProduct("0123456789012345678901234567890123456789"), S_OK);
  EXPECT_STREQ(header.GetProduct(), "01234567890123456789012345678901");
}

TEST(NetHttpHeaderDefaults, UuidComesFromTheMachineIdAndVersionFromTheModule) {
  ZQBWNetHttpHeader header;
  EXPECT_EQ(std::string(header.uuid()).size(), 32u);
  EXPECT_EQ(header.cv(), "zqbwdet2_2, 0, 1, 5");
}

}  // namespace
