/*
 * Checks five small helpers, each on its own: file time conversion, version text parsing, line end
 * normalisation, a self-deleting temporary file and interface assignment. The pure functions run
 * through tables of inputs and results, with a trace naming the failing row, followed by calls
 * with null arguments. The last two are about lifetime, so their tests look at what remains: which
 * files exist after a scope ends, and how many references a counting object has after each
 * assignment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "common/interface_assign.h"
#include "common/line_ends.h"
#include "common/temp_file.h"
#include "common/time_version.h"
#include "platform/hresult.h"

namespace {

namespace fs = std::filesystem;

// File times count 100-nanosecond units from 1601, and the large constant is 1970 in those units.
// 15000000 units before it are -1.5 seconds, which must give -1.
TEST(FileTimeToUnixSeconds, ConvertsAroundTheEpoch) {
  const struct {
    uint64_t fileTime;
    int64_t seconds;
  } cases[] = {
      {116444736000000000ULL, 0},
      {116444736000000000ULL + 10000000ULL * 1706706309, 1706706309},
      {116444736000000000ULL + 9999999, 0},    // truncated
      {116444736000000000ULL - 15000000, -1},  // toward zero, not down
      {0, -11644473600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime);
    // Starts at 1 so that an expected 0 proves the value was written.
    uint64_t stored = 1;
    EXPECT_EQ(
        FileTimeToUnixSeconds(static_cast<uint32_t>(c.fileTime), static_cast<uint32_t>(c.fileTime >> 32), &stored),
        c.seconds);
    EXPECT_EQ(static_cast<int64_t>(stored), c.seconds);
  }
  // Beyond the signed range the difference wraps (no undefined behaviour) and out may be NULL.
  EXPECT_EQ(FileTimeToUnixSeconds(0xFFFFFFFF, 0xFFFFFFFF, nullptr), -11644473600);
}

// The weights are 10000, 100 and 1, so "1, 2, 3, 4" gives 10000 + 200 + 3. A comma must follow
// each of the three fields and the fourth is ignored. "7, 8, 9" lacks the last comma and fails
// with 70000 + 800 already added.
TEST(ParseVersionNumber, WeighsTheFirstThreeFields) {
  const struct {
    const char16_t* text;
    bool ok;
    int value;
  } cases[] = {
      {u"1, 2, 3, 4", true, 10203},
      {u"2, 0, 1, 5", true, 20001},
      {u"10,20,30,", true, 102030},
      {u"1.2.3.4", false, 0},
      {u"7, 8, 9", false, 70800},  // fields before the missing comma are already added
      {u"99999999999, 0, 0, 0", true, std::numeric_limits<int>::max()},  // saturates
      {u"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    // Set back for each row, because the parser adds to it and does not overwrite.
    int acc = 0;
    EXPECT_EQ(ParseVersionNumber(c.text, &acc), c.ok);
    EXPECT_EQ(acc, c.value);
  }
  int acc = 5;
  EXPECT_TRUE(ParseVersionNumber(u"0, 0, 1, 0", &acc));
  EXPECT_EQ(acc, 6);  // added to what the caller holds
  EXPECT_FALSE(ParseVersionNumber(nullptr, &acc));
  EXPECT_FALSE(ParseVersionNumber(u"1, 2, 3,", nullptr));
}

// A CR LF pair becomes one LF and a lone CR becomes one too, so CR CR LF gives two. Inputs with an
// inner NUL are built with an explicit length, as the plain string constructor would stop there.
TEST(NormalizeLineEnds, TurnsEveryLineEndIntoLf) {
  const struct {
    std::string input;
    uint32_t len;
    std::string expected;
  } cases[] = {
      {std::string("a\r\nb\rc\n\0", 8), 7, "a\nb\nc\n"},
      {"x\r", 2, "x\n"},
      {"\r\r\n", 3, "\n\n"},
      {std::string("ab\0\rcd", 6), 6, "ab"},  // ends at the first NUL
      {"abcdef", 3, "abc"},                   // or after len bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::vector<char> out = NormalizeLineEnds(c.input.data(), c.len);
    // The size follows len and not the shortened text: 7 input bytes give 9 even though only 6
    // characters remain. The two spare bytes are the NULs checked below.
    ASSERT_EQ(out.size(), c.len + 2u);
    EXPECT_EQ(std::string(out.data()), c.expected);
    EXPECT_EQ(out[out.size() - 1], '\0');
    EXPECT_EQ(out[out.size() - 2], '\0');
  }
  // Null input counts as empty text, yet the result still has len + 2 bytes.
  EXPECT_EQ(NormalizeLineEnds(nullptr, 4), std::vector<char>(6, '\0'));
}

TEST(ZTempFile, DeletesItsFileUnlessKept) {
  const fs::path folder = fs::temp_directory_path() / ("zqbw_temp_file_test_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path dropped = folder / "dropped";
  const fs::path kept = folder / "kept";
  {
    ZTempFile a(Utf8ToWide(dropped.string()));
    ZTempFile b(Utf8ToWide(kept.string()));
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // scope ends.
    std::ofstream(dropped) << "x";
    std::ofstream(kept) << "y";
    b.Keep();
    EXPECT_EQ(a.path(), Utf8ToWide(dropped.string()));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(folder);
}

// Counts references and releases, as the interfaces handed to AssignInterface do.
class CountedObject : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  // Only counts and does not delete, since the objects live on the stack.
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  int refs = 1;
};

TEST(AssignInterface, TakesTheNewReferenceBeforeGivingBackTheOld) {
  CountedObject first;
  CountedObject second;
  IUnknown* held = nullptr;
  EXPECT_EQ(AssignInterface(&held, static_cast<IUnknown*>(&first)), &first);
  EXPECT_EQ(first.refs, 2);
  // Releasing first could destroy an object whose only reference is the one held, before it is
  // taken again.
  EXPECT_EQ(AssignInterface(&held, held), &first);  // the same pointer again survives
  EXPECT_EQ(first.refs, 2);
  AssignInterface(&held, static_cast<IUnknown*>(&second));
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(second.refs, 2);
  EXPECT_EQ(AssignInterface(&held, static_cast<IUnknown*>(nullptr)), nullptr);
  EXPECT_EQ(second.refs, 1);
  // With no slot to store into, no reference may be taken either.
  EXPECT_EQ(AssignInterface(static_cast<IUnknown**>(nullptr), static_cast<IUnknown*>(&first)), nullptr);
  EXPECT_EQ(first.refs, 1);

  ZRefPtr<IUnknown> holder;
  EXPECT_EQ(AssignInterfaceHolder(&holder, static_cast<IUnknown*>(&first)), &first);
  EXPECT_EQ(first.refs, 2);
  // The holder form must withstand assignment of its own pointer as well.
  AssignInterfaceHolder(&holder, holder.get());
  EXPECT_EQ(first.refs, 2);
  // Empties the holder, so its destructor has nothing left to release.
  AssignInterfaceHolder(&holder, static_cast<IUnknown*>(nullptr));
  EXPECT_EQ(first.refs, 1);
}

}  // namespace
