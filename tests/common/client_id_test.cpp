/*
 * Checks how the client id is kept in two places, the registry and an ini file, and how the
 * machine id and rollout bucket follow from it. The table tests put chosen values into both
 * stores, ask for the id, and then read each store directly to see what was returned, repaired or
 * left alone. A generation number stored beside the id decides when a new one is made. The
 * remaining tests cover the text format of an id and the word sum with its 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/client_id.h"
#include "common/machine_id.h"
#include "platform/ini_file.h"
#include "platform/registry_store.h"
#include "scoped_app_data.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kKeyPath[] =
    u"CLSID\\{9B7A98EC-7EF9-468c-ACC8-37C793DBD7E0}\\Implemented Categories\\"
    u"{A5F7140E-4311-4ef9-AABC-F55941B5EBE5}";
constexpr char16_t kIdA[] = u"0123456789abcdef0123456789abcdef";
constexpr char16_t kIdB[] = u"fedcba9876543210fedcba9876543210";

// Both stores start empty for every test and are inspected directly.
class ClientIdStores : public testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, so the scoped data folder is already in
  // place when the file's path is worked out.
  void SetUp() override { ASSERT_TRUE(GetIdFilePath(idFile_)); }

  std::optional<WString> Registry(const char16_t* name) const {
    return RegistryReadString(RegistryRoot::kClassesRoot, kKeyPath, name);
  }
  std::optional<WString> File(const char16_t* name) const {
    // A missing entry yields the empty default, so in the file missing and empty look the same;
    // both become nullopt here.
    WString value = GetPrivateProfileString(u"id", name, u"", idFile_, 260);
    if (value.empty()) return std::nullopt;
    return value;
  }
  void PutRegistry(const char16_t* name, const char16_t* value) {
    ASSERT_TRUE(RegistryWriteString(RegistryRoot::kClassesRoot, kKeyPath, name, value));
  }
  void PutFile(const char16_t* name, const char16_t* value) {
    ASSERT_TRUE(WritePrivateProfileString(u"id", name, value, idFile_));
  }

  ZScopedAppData appData_;
  WString idFile_;
};

struct StoreCase {
  const char* name;
  const char16_t* registry;  // stored "idex" values; nullptr: missing
  const char16_t* file;
  const char16_t* generation;     // stored "idno"; nullptr: missing
  const char16_t* expected;       // nullptr: a newly generated id
  const char16_t* registryAfter;  // nullptr: the returned id
  const char16_t* fileAfter;      // nullptr: the returned id
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

// The registry is asked first and the file second; a store whose value is missing receives the
// answer. In values_differ both are present, so kIdA is returned and the file keeps kIdB:
// differing values are not brought into line. A stored generation of -1 is below the wanted 0 and
// forces a new id, while the text "seven" counts as 0 and does not.
const StoreCase kStoreCases[] = {
    {"both_empty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"registry_missing", nullptr, kIdA, u"0", kIdA, nullptr, nullptr},
    {"file_missing", kIdA, nullptr, u"0", kIdA, nullptr, nullptr},
    {"values_differ", kIdA, kIdB, u"0", kIdA, kIdA, kIdB},
    {"negative_generation_renews", kIdA, kIdA, u"-1", nullptr, nullptr, nullptr},
    {"generation_text_counts_as_zero", kIdA, kIdA, u"seven", kIdA, kIdA, kIdA},
    // Any non-empty stored value counts and is kept as it is, whatever its shape.
    {"upper_case_registry_value_kept", u"0123456789ABCDEF0123456789ABCDEF", kIdA, u"0",
     u"0123456789ABCDEF0123456789ABCDEF", nullptr, kIdA},
    {"short_file_value_kept", kIdA, u"0123", u"0", kIdA, nullptr, u"0123"},
    {"other_shapes_kept_registry_first", u"zz23456789abcdef0123456789abcdef", u"0123456789abcdef0123456789abcdef0",
     u"0", u"zz23456789abcdef0123456789abcdef", nullptr, u"0123456789abcdef0123456789abcdef0"},
    {"other_shape_only_in_file_copied", nullptr, u"{another-product-id}", u"0", u"{another-product-id}", nullptr,
     nullptr},
    // Only an empty value is missing.
    {"empty_registry_value_missing", u"", kIdB, u"0", kIdB, nullptr, nullptr},
    {"both_empty_values", u"", u"", u"0", nullptr, nullptr, nullptr},
};

class ClientIdStoreStates : public ClientIdStores, public testing::WithParamInterface<StoreCase> {};

TEST_P(ClientIdStoreStates, ReturnsAndRepairsAsTheStoresSay) {
  const StoreCase& c = GetParam();
  if (c.registry) PutRegistry(u"idex", c.registry);
  if (c.file) PutFile(u"idex", c.file);
  if (c.generation) {
    // The generation goes into both stores, so no case depends on which copy is read.
    PutRegistry(u"idno", c.generation);
    PutFile(u"idno", c.generation);
  }
  WString id;
  GetClientId(id, 0);
  if (c.expected) {
    EXPECT_EQ(id, c.expected);
  } else {
    // A new id cannot be predicted, so the test checks its shape and that it equals neither of the
    // old values.
    EXPECT_TRUE(IsClientIdText(id)) << WideToUtf8(id);
    for (const char16_t* old : {c.registry, c.file}) {
      if (old) {
        EXPECT_NE(id, old);
      }
    }
  }
  EXPECT_EQ(Registry(u"idex"), WString(c.registryAfter ? c.registryAfter : id.c_str()));
  EXPECT_EQ(File(u"idex"), WString(c.fileAfter ? c.fileAfter : id.c_str()));
  if (c.generation && std::u16string_view(c.generation) == u"-1") {
    // A renewal also stores the wanted generation. If -1 stayed, the next call would renew again
    // and the repeat below would return a different id.
    EXPECT_EQ(Registry(u"idno"), WString(u"0"));
    EXPECT_EQ(File(u"idno"), WString(u"0"));
  }

  // The stores now agree with the answer, so a second call returns it unchanged.
  WString again;
  GetClientId(again, 0);
  EXPECT_EQ(again, id);
}

INSTANTIATE_TEST_SUITE_P(States, ClientIdStoreStates, testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClientIdStores, FirstCallStoresGenerationZero) {
  WString id;
  GetClientId(id, 0);
  EXPECT_EQ(Registry(u"idno"), WString(u"0"));
  EXPECT_EQ(File(u"idno"), WString(u"0"));
}

TEST_F(ClientIdStores, HigherWantedGenerationRenewsOnce) {
  WString first;
  GetClientId(first, 0);
  WString renewed;
  // The stored 0 is below the wanted 3, so the id is renewed and 3 is stored. The next call finds
  // 3, which is not below 3, and keeps the id.
  GetClientId(renewed, 3);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(Registry(u"idno"), WString(u"3"));
  WString same;
  GetClientId(same, 3);
  EXPECT_EQ(same, renewed);
}

TEST(ClientIdFormat, GeneratedIdsAreDistinctLowerCaseDigests) {
  ZScopedAppData appData;
  WString a;
  WString b;
  GenerateClientId(u"idex", a);
  // The same name is passed twice, so the result must depend on more than its input.
  GenerateClientId(u"idex", b);
  EXPECT_TRUE(IsClientIdText(a)) << WideToUtf8(a);
  EXPECT_TRUE(IsClientIdText(b));
  EXPECT_NE(a, b);

  struct Case {
    const char16_t* text;
    bool valid;
  };
  // A valid id has exactly 32 characters from 0-9 and a-f. The refused ones are empty, one short,
  // or end in a g, a capital F or an added space.
  for (const Case c :
       {Case{kIdA, true}, Case{u"", false}, Case{u"0123456789abcdef0123456789abcde", false},
        Case{u"0123456789abcdef0123456789abcdeg", false}, Case{u"0123456789abcdef0123456789abcdeF", false},
        Case{u"0123456789abcdef0123456789abcdef ", false}}) {
    EXPECT_EQ(IsClientIdText(c.text), c.valid) << WideToUtf8(c.text);
  }
}

TEST(SumWordsModulo, WordsAreSummedLittleEndianWithWrap) {
  struct Case {
    const char* name;
    std::string data;
    int len;
    uint32_t n;
    uint32_t expected;
  };
  // The sum must wrap before the remainder is taken: 0x81818180 is 2172748160, which leaves 8160,
  // while the unwrapped sum would leave 5456. In little_endian the bytes give 256, where
  // big-endian reading would give 65536. Trailing bytes that do not fill a word are skipped, and a
  // radix of 0 yields 0 instead of a division by zero.
  const Case cases[] = {
      {"thirty_two_zero_digits", std::string(32, '0'), 32, 10000, 8160},  // 8 x 0x30303030 wraps to 0x81818180
      {"remainder_ignored", std::string("\x01\x00\x00\x00\x02\x00\x00\x00\xFF", 9), 9, 1000, 3},
      {"little_endian", std::string("\x00\x01\x00\x00", 4), 4, 100000, 256},
      {"wraps_at_32_bits", std::string(8, '\xFF'), 8, 0xFFFFFFFF, 0xFFFFFFFE},
      {"shorter_than_a_word", "abc", 3, 10, 0},
      {"negative_length", "abcd", -4, 10, 0},
      {"zero_radix", "abcd", 4, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SumWordsModulo(c.data.data(), c.len, c.n), c.expected) << c.name;
}

TEST_F(ClientIdStores, MachineIdNeedsRoomForThirtyTwoCharacters) {
  char shortBuffer[31];
  std::memset(shortBuffer, 'x', sizeof shortBuffer);
  EXPECT_FALSE(GetMachineId(shortBuffer, sizeof shortBuffer));
  // A refused call leaves the start of the buffer as it was.
  EXPECT_EQ(shortBuffer[0], 'x');

  char buffer[33];
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_TRUE(GetMachineId(buffer, sizeof buffer));
  // Exactly 32 characters are written, with no terminator. Callers have to pass the length
  // themselves, as the std::string below does.
  EXPECT_EQ(buffer[32], 'x');
  WString id;
  GetClientId(id, 0);
  EXPECT_EQ(std::string(buffer, 32), WideToUtf8(id));
  EXPECT_LT(RolloutBucket(buffer), 10000u);
}

}  // namespace
