// A test host: loads a built module with dlopen, as hosts do, and drives its exported functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "host/fixture_classes.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "support/subprocess_runner.h"
#include "zqbw/zqbw.h"

namespace {

// The four exports of one loaded module.
class LoadedModule {
 public:
  // RTLD_NOW resolves the module's undefined symbols here, so a module that lacks one fails to
  // load instead of failing at a later call. After a failed load the handle and the four pointers
  // stay null.
  explicit LoadedModule(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) return;
    getClassCount = reinterpret_cast<decltype(&::GetClassCount)>(dlsym(handle_, "GetClassCount"));
    getClassList = reinterpret_cast<decltype(&::GetClassList)>(dlsym(handle_, "GetClassList"));
    canUnloadNow = reinterpret_cast<decltype(&::CanUnloadNow)>(dlsym(handle_, "CanUnloadNow"));
    createObject = reinterpret_cast<decltype(&::CreateObjectByClassId)>(dlsym(handle_, "CreateObjectByClassId"));
  }
  ~LoadedModule() {
    if (handle_) dlclose(handle_);
  }
  // A copy would hold the same handle, and both destructors would close it.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // A single missing export is enough to give false. Tests check this before they call through the
  // pointers, since a null one would crash.
  bool ok() const { return handle_ && getClassCount && getClassList && canUnloadNow && createObject; }

  template <typename T>
  HRESULT Create(const GUID& clsid, const GUID& iid, T** out) {
    // Nothing checks that T is the interface named by iid; the caller has to pair them correctly.
    return createObject(&clsid, &iid, reinterpret_cast<void**>(out));
  }

  // The types come from the declarations in zqbw.h, so a changed signature there changes these
  // pointers too and calls that no longer fit stop compiling.
  decltype(&::GetClassCount) getClassCount = nullptr;
  decltype(&::GetClassList) getClassList = nullptr;
  decltype(&::CanUnloadNow) canUnloadNow = nullptr;
  decltype(&::CreateObjectByClassId) createObject = nullptr;

 private:
  void* handle_;
};

struct ExpectedClass {
  GUID clsid;
  const char* progId;
};

// Unsigned byte order of the stored ids (the first field is stored little-endian), written out by
// hand: it is neither the registration order nor the order of the text forms.
const ExpectedClass kFixtureClassesInByteOrder[] = {
    {CLSID_FixtureExtraF, kProgIdExtraF},        // 00 00 00 80
    {CLSID_FixtureThrowing, kProgIdThrowing},    // 00 00 00 FF
    {CLSID_FixtureObject, kProgIdObject},        // 00 01 00 00, the first of two registrations
    {CLSID_FixtureExtraD, kProgIdExtraD},        // 00 FF 00 00
    {CLSID_FixtureSingleton, kProgIdSingleton},  // 01 00 00 00
    {CLSID_FixtureExtraE, kProgIdExtraE},        // 02 00 00 00
};

// Owns its text, unlike ExpectedClass, because a progId read from a module points into memory that
// may go away when the module is closed.
struct ListedClass {
  GUID clsid;
  std::string progId;
};

// memcmp compares unsigned bytes as stored. On a little-endian machine 00000100 is kept as 00 01
// 00 00 and sorts before 00000001, kept as 01 00 00 00, although its number is larger.
bool StoredBytesLess(const ListedClass& a, const ListedClass& b) {
  return std::memcmp(&a.clsid, &b.clsid, sizeof(GUID)) < 0;
}

std::vector<ListedClass> ClassListOf(const char* modulePath);

// The fixture module carries the module's real classes too: its list is both sets in byte order.
const std::vector<ListedClass>& FixtureModuleClasses() {
  // Built once, on the first call, because it has to load the real module to read its classes. If
  // that load fails, only the fixture classes are expected.
  static const std::vector<ListedClass> classes = [] {
    std::vector<ListedClass> fixture;
    for (const auto& c : kFixtureClassesInByteOrder) fixture.push_back({c.clsid, c.progId});
    const std::vector<ListedClass> real = ClassListOf(ZQBW_MODULE_FILE);
    std::vector<ListedClass> all;
    // std::merge needs both inputs already sorted by StoredBytesLess: the table above is written
    // in that order, and the real module is relied on to list its classes that way.
    std::merge(fixture.begin(), fixture.end(), real.begin(), real.end(), std::back_inserter(all), StoredBytesLess);
    return all;
  }();
  return classes;
}

constexpr GUID kUnregisteredClassId = MakeGuid("0BADC0DE-0000-4000-8000-000000000000");
// Neither null nor the address of an object, so a test can tell an output left alone from one that
// was set to null.
const auto kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A5A));

ClassInfo SentinelRecord() {
  ClassInfo info;
  // Fills padding bytes as well as fields, which lets IsSentinel compare whole records with memcmp
  // and notice a write to any part of them.
  std::memset(&info, 0xA5, sizeof info);
  return info;
}
bool IsSentinel(const ClassInfo& info) {
  const ClassInfo sentinel = SentinelRecord();
  return std::memcmp(&info, &sentinel, sizeof info) == 0;
}

class FixtureModule : public testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the exports
  // without checking them again.
  void SetUp() override { ASSERT_TRUE(module_.ok()) << dlerror(); }

  // Ordinary fixture objects alive in the module, asked through the singleton (which leaves the
  // live-object count as it found it).
  int32_t LiveFixtureObjects() {
    IFixtureProbe* probe = nullptr;
    // The -1 can't be mistaken for a real count, so a failed creation makes the comparison in the
    // calling test fail.
    if (FAILED(module_.Create(CLSID_FixtureSingleton, IID_IFixtureProbe, &probe))) return -1;
    const int32_t n = probe->LiveFixtureObjects();
    probe->Release();
    return n;
  }

  // Opened anew for each test, as the framework constructs a separate fixture object for every
  // one.
  LoadedModule module_{ZQBW_FIXTURE_MODULE_FILE};
};

TEST_F(FixtureModule, ListsEveryClassOnceInClassIdByteOrder) {
  const auto& expected = FixtureModuleClasses();
  const int expectedCount = static_cast<int>(expected.size());
  int count = -1;
  ASSERT_EQ(module_.getClassCount(&count), S_OK);
  EXPECT_EQ(count, expectedCount);  // the duplicate id counts once

  // Two records more than there are classes, and the full size is passed as the limit. The list
  // must stop at the last class by itself, which the untouched record after it shows.
  std::vector<ClassInfo> list(expectedCount + 2, SentinelRecord());
  ASSERT_EQ(module_.getClassList(list.data(), static_cast<int>(list.size())), S_OK);
  for (int i = 0; i < expectedCount; ++i) {
    SCOPED_TRACE(expected[i].progId);
    EXPECT_EQ(GuidToString(list[i].clsid), GuidToString(expected[i].clsid));
    ASSERT_NE(list[i].progId, nullptr);
    // The right side is a std::string, so this compares the text and not the addresses.
    EXPECT_EQ(list[i].progId, expected[i].progId);
    EXPECT_EQ(list[i].flag, 0);
  }
  EXPECT_TRUE(IsSentinel(list[expectedCount]));
}

TEST_F(FixtureModule, ListWritesAtMostMaxCountRecords) {
  // A null list gives S_FALSE, whereas a null count pointer gives E_POINTER in the test below.
  EXPECT_EQ(module_.getClassList(nullptr, 5), S_FALSE);
  // The limits -1 and 0 must write nothing and still succeed. With 5, records 0 to 4 are filled
  // and the rest keep their pattern; the six fixture classes alone guarantee at least one such
  // record.
  for (int maxCount : {-1, 0, 5}) {
    SCOPED_TRACE(maxCount);
    const auto& expected = FixtureModuleClasses();
    std::vector<ClassInfo> list(expected.size(), SentinelRecord());
    EXPECT_EQ(module_.getClassList(list.data(), maxCount), S_OK);
    const int written = std::max(maxCount, 0);
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
      if (i < written) {
        EXPECT_EQ(GuidToString(list[i].clsid), GuidToString(expected[i].clsid));
      } else {
        EXPECT_TRUE(IsSentinel(list[i])) << "record " << i;
      }
    }
  }
}

TEST_F(FixtureModule, NullPointersAndUnknownIdsLeaveOutAlone) {
  EXPECT_EQ(module_.getClassCount(nullptr), E_POINTER);
  void* out = kSentinel;
  EXPECT_EQ(module_.createObject(nullptr, &IID_IUnknown, &out), E_POINTER);
  EXPECT_EQ(module_.createObject(&CLSID_FixtureObject, nullptr, &out), E_POINTER);
  EXPECT_EQ(module_.createObject(&CLSID_FixtureObject, &IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(module_.createObject(&kUnregisteredClassId, &IID_IUnknown, &out), NTE_NOT_FOUND);
  // One check covers the three failing calls that were given this variable. A refused interface
  // behaves differently: the next test expects null there.
  EXPECT_EQ(out, kSentinel);
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST_F(FixtureModule, RefusedInterfaceGivesNullAndLeavesNoObject) {
  // Compared with the count at the end, so an ordinary object created for the refused query and
  // then leaked would show up as one more.
  const int32_t before = LiveFixtureObjects();
  for (const GUID& clsid : {CLSID_FixtureObject, CLSID_FixtureSingleton}) {
    SCOPED_TRACE(GuidToString(clsid));
    void* out = kSentinel;
    EXPECT_EQ(module_.createObject(&clsid, &IID_IFixtureNotImplemented, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module_.canUnloadNow(), S_OK);
  }
  EXPECT_EQ(LiveFixtureObjects(), before);  // the refused object was destroyed
}

TEST_F(FixtureModule, FirstReferenceAndLastReleaseMoveTheLiveCount) {
  IFixtureValue* value = nullptr;
  ASSERT_EQ(module_.Create(CLSID_FixtureObject, IID_IFixtureValue, &value), S_OK);
  EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
  // The helper borrows the singleton to ask, but the singleton is not part of this count, so the
  // answer is 1 and not 2.
  EXPECT_EQ(LiveFixtureObjects(), 1);

  // A second interface of the same object shares its count.
  IFixtureProbe* probe = nullptr;
  // Creation gave one reference, this query makes two and the IUnknown query below makes three.
  // The releases then return 2, 1 and 0.
  ASSERT_EQ(value->QueryInterface(IID_IFixtureProbe, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_NE(static_cast<void*>(probe), static_cast<void*>(value));
  IUnknown* unknown = nullptr;
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(value));  // IUnknown is the main interface
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(value->Release(), 1u);
  EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
  // The pointer from Create is already released, yet the object must still answer through its
  // other interface, because the reference held by probe keeps it alive.
  EXPECT_EQ(probe->LiveFixtureObjects(), 1);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
  EXPECT_EQ(LiveFixtureObjects(), 0);
}

TEST_F(FixtureModule, SingletonIsOneObjectThatOutlivesItsLastRelease) {
  IFixtureValue* first = nullptr;
  IFixtureValue* second = nullptr;
  ASSERT_EQ(module_.Create(CLSID_FixtureSingleton, IID_IFixtureValue, &first), S_OK);
  ASSERT_EQ(module_.Create(CLSID_FixtureSingleton, IID_IFixtureValue, &second), S_OK);
  EXPECT_EQ(first, second);
  first->SetValue(42);
  EXPECT_EQ(module_.canUnloadNow(), S_FALSE);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);
  // The singleton still exists at this point, but only references to it hold the module. With the
  // count back at 0 the module may be unloaded.
  EXPECT_EQ(module_.canUnloadNow(), S_OK);

  IFixtureValue* again = nullptr;
  ASSERT_EQ(module_.Create(CLSID_FixtureSingleton, IID_IFixtureValue, &again), S_OK);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->GetValue(), 42);  // not destroyed and made anew
  EXPECT_EQ(again->Release(), 0u);
}

TEST_F(FixtureModule, DuplicateIdKeepsTheFirstRegistration) {
  IFixtureValue* a = nullptr;
  IFixtureValue* b = nullptr;
  ASSERT_EQ(module_.Create(CLSID_FixtureObject, IID_IFixtureValue, &a), S_OK);
  ASSERT_EQ(module_.Create(CLSID_FixtureObject, IID_IFixtureValue, &b), S_OK);
  // Both objects are alive at once, so different addresses prove two objects. Had the later
  // registration won, both calls would have returned the singleton.
  EXPECT_NE(a, b);  // ordinary objects, not the singleton of the losing row
  a->Release();
  b->Release();
}

TEST_F(FixtureModule, ThrowingCreatorGivesUnexpected) {
  void* out = nullptr;
  EXPECT_EQ(module_.createObject(&CLSID_FixtureThrowing, &IID_IFixtureValue, &out), E_UNEXPECTED);
  // The constructor never finished, so no object may be left in the live count.
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
}

TEST(FixtureModuleLog, ExceptionStoppedAtTheBoundaryIsLogged) {
  // A module folder of its own, so that the log holds this child's lines only.
  const std::string folder = testing::TempDir() + "exception_log_" + std::to_string(getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // A child process keeps the changed environment variable away from the other tests, and its end
  // comes before the log is read.
  const ChildOutcome child = RunInChild([&] {
    // Set before the module is loaded, so the folder is in place whenever the module looks it up.
    setenv("ZQBW_MODULE_DIR", folder.c_str(), 1);
    LoadedModule module(ZQBW_FIXTURE_MODULE_FILE);
    void* out = nullptr;
    return module.ok() && module.createObject(&CLSID_FixtureThrowing, &IID_IFixtureValue, &out) == E_UNEXPECTED ? 0 : 1;
  });
  ASSERT_EQ(child.status, 0);
  std::ifstream log(folder + "/libzqbwdet2.so.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("error   : "), std::string::npos) << text;
  EXPECT_NE(text.find("exception stopped at the call boundary: fixture constructor fails"), std::string::npos) << text;
  std::filesystem::remove_all(folder);
}

// Eight threads make 2000 rounds each, so 16000 ordinary objects are created and destroyed while
// the singleton's count keeps moving to and from zero. A single lost update would leave a final
// count other than 0.
TEST_F(FixtureModule, LiveCountStaysExactUnderConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kRounds; ++i) {
        IFixtureValue* object = nullptr;
        IFixtureValue* singleton = nullptr;
        // Only a successful creation is released, because a failed one leaves no object to call.
        if (module_.Create(CLSID_FixtureObject, IID_IFixtureValue, &object) == S_OK) object->Release();
        if (module_.Create(CLSID_FixtureSingleton, IID_IFixtureValue, &singleton) == S_OK) singleton->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(module_.canUnloadNow(), S_OK);
  EXPECT_EQ(LiveFixtureObjects(), 0);
}

TEST(FixtureModuleAtExit, ExportsAnswerAfterTheClassMapIsGone) {
  const ChildOutcome child = RunInChild([] {
    // Must come before dlopen: the fixture module reads the variable in a static constructor,
    // which runs during the load.
    setenv("ZQBW_FIXTURE_EXIT_PROBE", "1", 1);
    // Stays loaded: the module's exit handlers run when the child exits.
    return dlopen(ZQBW_FIXTURE_MODULE_FILE, RTLD_NOW | RTLD_LOCAL) ? 0 : 2;
  });
  EXPECT_EQ(child.status, 0);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. The tests rely on this when they
// compare the tool's output with a number of classes.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives an empty list when the module can't be loaded, lacks an export, fails to count or reports
// no classes.
std::vector<ListedClass> ClassListOf(const char* modulePath) {
  LoadedModule module(modulePath);
  int count = 0;
  if (!module.ok() || FAILED(module.getClassCount(&count)) || count <= 0) return {};
  std::vector<ClassInfo> list(static_cast<size_t>(count));
  module.getClassList(list.data(), count);
  std::vector<ListedClass> classes;
  for (const ClassInfo& c : list) classes.push_back({c.clsid, c.progId});  // copied before the unload
  return classes;
}

TEST(HostTool, ListsClassesInListOrder) {
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "classes", "--module", ZQBW_FIXTURE_MODULE_FILE});
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> expected;
  // Each expected line is the id's text form, a space and the progId. Comparing vectors checks the
  // order as well as the content.
  for (const auto& c : FixtureModuleClasses()) expected.push_back(GuidToString(c.clsid) + " " + c.progId);
  EXPECT_EQ(Lines(run.output), expected);
}

TEST(RealModule, ExportsOnlyTheFlatFunctions) {
  const ProgramResult nm = RunProgram({"nm", "-D", "--defined-only", ZQBW_MODULE_FILE});
  ASSERT_EQ(nm.status, 0);
  std::set<std::string> names;
  for (const std::string& line : Lines(nm.output)) {
    // nm ends each line with the symbol name, so the text after the last space is kept:
    // "0000000000001139 T GetClassList" gives "GetClassList".
    const size_t cut = line.find_last_of(' ');
    if (cut != std::string::npos) names.insert(line.substr(cut + 1));
  }
  // Equality of the sets fails on an additional exported symbol just as it does on a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"CanUnloadNow", "CreateObjectByClassId", "GetClassCount", "GetClassList"}));
}

TEST(RealModule, ClassListIsConsistentAndUnknownIdsAreRefused) {
  LoadedModule module(ZQBW_MODULE_FILE);
  ASSERT_TRUE(module.ok()) << dlerror();
  int count = -1;
  ASSERT_EQ(module.getClassCount(&count), S_OK);
  ASSERT_GE(count, 0);
  // One spare record shows where writing stopped. It also keeps the test valid for a count of 0,
  // when the loop is skipped and list[0] must be untouched.
  std::vector<ClassInfo> list(static_cast<size_t>(count) + 1, SentinelRecord());
  ASSERT_EQ(module.getClassList(list.data(), count + 1), S_OK);
  for (int i = 0; i < count; ++i) {
    ASSERT_NE(list[i].progId, nullptr);
    EXPECT_EQ(list[i].flag, 0);
    if (i > 0) {
      // The comparison is strict, so it rules out a repeated id as well as a wrong order.
      EXPECT_TRUE(GuidBytesLess(list[i - 1].clsid, list[i].clsid));
    }
  }
  EXPECT_TRUE(IsSentinel(list[count]));
  void* out = kSentinel;
  EXPECT_EQ(module.createObject(&kUnregisteredClassId, &IID_IUnknown, &out), NTE_NOT_FOUND);
  EXPECT_EQ(out, kSentinel);
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  // Run without --module, so the tool has to find the real module by itself and print one line per
  // class.
  const ProgramResult run = RunProgram({ZQBW_TOOL_FILE, "classes"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.output).size(), static_cast<size_t>(count));
}

}  // namespace
