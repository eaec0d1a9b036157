// The long-path converters and their buffer rules.
#include <gtest/gtest.h>

#include "common/long_path.h"
#include "platform/hresult.h"
#include "platform/wide_string.h"

namespace {

// One path and what each converter must make of it. The remove step starts from added, not path,
// so removed differs from path when the input already had a prefix: "\\?\C:\f" stays as it is when
// adding and becomes "C:\f" when removing.
struct ConversionCase {
  const char* name;
  const char16_t* path;
  const char16_t* added;
  const char16_t* removed;
};

const ConversionCase kCases[] = {
    {"drive path", u"C:\\dir\\file", u"\\\\?\\C:\\dir\\file", u"C:\\dir\\file"},
    {"unc path", u"\\\\server\\share\\f", u"\\\\?\\UNC\\server\\share\\f", u"\\\\server\\share\\f"},
    {"prefixed path", u"\\\\?\\C:\\f", u"\\\\?\\C:\\f", u"C:\\f"},
    {"prefixed unc", u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share", u"\\\\server\\share"},
    {"linux path", u"/var/lib/x", u"\\\\?\\/var/lib/x", u"/var/lib/x"},
};

using Converter = HRESULT (*)(const WCHAR*, WCHAR*, uint32_t, uint32_t*);

// Tries a converter with a buffer one unit short, with none, and with an exact one. Sizes count
// the terminating NUL: for an expected "C:\f" needed is 5, capacity 4 has to fail and capacity 5
// has to do.
void ExpectConversion(Converter convert, const WCHAR* path, WStringView expected) {
  const uint32_t needed = static_cast<uint32_t>(expected.size() + 1);
  std::vector<WCHAR> out(needed + 2, u'#');
  uint32_t reported = 0;
  EXPECT_EQ(convert(path, out.data(), needed - 1, &reported), LONGPATH_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(reported, needed);
  // A call that fails for lack of room must not leave a partial path behind.
  EXPECT_EQ(out[0], u'#');
  EXPECT_EQ(convert(path, nullptr, 0, &reported), LONGPATH_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(reported, needed);
  ASSERT_EQ(convert(path, out.data(), needed, &reported), S_OK);
  EXPECT_EQ(WString(out.data()), expected);
  // The first unit past the stated capacity; the vector has two spare ones so that an overrun
  // shows here.
  EXPECT_EQ(out[needed], u'#');
}

TEST(LongPath, ConvertsBothWaysWithExactBuffers) {
  for (const ConversionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectConversion(AddLongPathPrefix, c.path, c.added);
    ExpectConversion(RemoveLongPathPrefix, c.added, c.removed);
  }
}

TEST(LongPath, Classification) {
  EXPECT_TRUE(HasLongPathPrefix(u"\\\\?\\C:"));
  EXPECT_FALSE(HasLongPathPrefix(u"\\\\?"));
  EXPECT_FALSE(HasLongPathPrefix(nullptr));
  EXPECT_TRUE(IsUncPath(u"\\\\server\\share"));
  EXPECT_TRUE(IsUncPath(u"\\\\?\\UNC\\server"));
  EXPECT_FALSE(IsUncPath(u"\\\\?\\C:\\x"));
  // The UNC marker counts only with a backslash after it.
  EXPECT_FALSE(IsUncPath(u"\\\\?\\UNCx"));
  EXPECT_FALSE(IsUncPath(u"C:\\x"));
  EXPECT_FALSE(IsUncPath(u""));
  EXPECT_FALSE(IsUncPath(nullptr));
}

TEST(LongPath, BadArguments) {
  WCHAR out[16];
  uint32_t needed = 0;
  for (Converter convert : {AddLongPathPrefix, RemoveLongPathPrefix}) {
    EXPECT_EQ(convert(nullptr, out, 16, &needed), LONGPATH_E_INVALIDARG);
    EXPECT_EQ(convert(u"", out, 16, &needed), LONGPATH_E_INVALIDARG);
    EXPECT_EQ(convert(u"C:\\x", out, 16, nullptr), LONGPATH_E_INVALIDARG);
    // A null buffer is a size query only with capacity 0; with 16 it is a bad argument.
    EXPECT_EQ(convert(u"C:\\x", nullptr, 16, &needed), LONGPATH_E_INVALIDARG);
  }
}

}  // namespace
