// Finding, loading and releasing the file-API provider, with fake providers built for the tests,
// and the module's own attach and detach.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/api_provider.h"
#include "common/module_path.h"
#include "common/safe_zqfile.h"
#include "common/zqwin32_file.h"
#include "platform/hresult.h"
#include "platform/module_loader.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "support/subprocess_runner.h"
#include "test_files.h"

namespace {

// Runs the real loader against fake provider libraries copied into a temporary directory. The
// fakes append the entry points they run to a log file named by an environment variable, so tests
// compare that log with the expected order of Init, GetApiTable, UnInit and Release. Streams
// opened over a small data file then show whether file calls go through the provider or the
// system. The loader's state belongs to the whole process, so teardown unloads whatever a test
// left behind.
const std::string kProviderName = "libzqapi.so";

// A missing file gives an empty vector, so a provider that was never run and a log that was never
// created look the same.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ApiProviderTest : public ::testing::Test {
 protected:
  // The log variable is set before anything can load a provider. The members below are already
  // built by now, so the folder for the short copy exists when the file is copied into it.
  void SetUp() override {
    setenv("FAKE_PROVIDER_EVENTS", events_.c_str(), 1);
    std::filesystem::copy_file(FAKE_PROVIDER_FULL, full_);
    std::filesystem::copy_file(FAKE_PROVIDER_SHORT, short_);
    // 0x5A is the letter Z, which UseStream expects to find after the two bytes it writes.
    WriteBytes(data_, std::vector<uint8_t>(100, 0x5A));
  }
  void TearDown() override {
    // The result is ignored because many tests have already unloaded, or never loaded, a provider.
    UnloadApiProvider();
    unsetenv("FAKE_PROVIDER_EVENTS");
  }

  // How often the loaded provider ran the entry's function.
  int ProviderCalls(uint32_t entry) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking for the
    // count cannot load it by accident. A handle that is returned holds a reference, hence the
    // dlclose below.
    void* self = dlopen(full_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!self) return -1;
    auto calls = reinterpret_cast<int (*)(uint32_t)>(dlsym(self, "FakeProviderCalls"));
    // -1 stands for "not loaded" or "no such symbol", so it cannot pass for a count of 0.
    const int n = calls ? calls(entry) : -1;
    dlclose(self);
    return n;
  }

  // Opens, writes, seeks, sizes and reads through a new stream of type T.
  template <typename T>
  void UseStream() {
    ZRefPtr<IZQFile> s(new T());
    // The asserts leave only this method, not the calling test. Repeated runs are fine because the
    // same two bytes are written again.
    ASSERT_EQ(s->Open(Utf8ToWide(data_).c_str(), ZQFILE_READWRITE), S_OK);
    ASSERT_EQ(s->Write("ab", 2, nullptr), S_OK);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), S_OK);
    // The write lands at the start and replaces two of the 100 bytes, so the size must not grow.
    EXPECT_EQ(size, 100u);
    char buf[4];
    uint32_t got = 0;
    ASSERT_EQ(s->ReadAt(0, 0, buf, 4, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "abZZ");
  }

  // Must stay the first member: the paths below and the folder made by made_ are built from it in
  // declaration order.
  TempDir dir_;
  std::string events_ = dir_.File("events.txt");
  std::string full_ = dir_.File(kProviderName);
  // Same file name as the full provider but in another folder, so a lookup by module name works
  // for both.
  std::string short_ = dir_.File("short/" + kProviderName);
  std::string data_ = dir_.File("data.bin");

 private:
  bool made_ = std::filesystem::create_directory(dir_.File("short"));
};

TEST_F(ApiProviderTest, RoutesTheFiveCallsOfSafeStreamsThroughAFullTable) {
  ASSERT_EQ(LoadApiProvider(Utf8ToWide(full_).c_str()), S_OK);
  // The log still holds one Init, which shows that the second path was not loaded at all.
  EXPECT_EQ(LoadApiProvider(Utf8ToWide(short_).c_str()), S_OK);  // already loaded: kept
  EXPECT_EQ(ReadLines(events_), (std::vector<std::string>{"Init", "GetApiTable"}));

  UseStream<ZQWin32File>();
  for (uint32_t entry : {kApiCreateFileW, kApiReadFile, kApiWriteFile, kApiSetFilePointerEx, kApiGetFileSizeEx}) {
    // The plain stream must bypass the provider even while one is loaded. If the library were
    // missing, the count would be -1 and this would fail too.
    EXPECT_EQ(ProviderCalls(entry), 0) << entry;
  }
  UseStream<Safe_ZQFile>();
  for (uint32_t entry : {kApiCreateFileW, kApiReadFile, kApiWriteFile, kApiSetFilePointerEx, kApiGetFileSizeEx}) {
    EXPECT_GE(ProviderCalls(entry), 1) << entry;
  }

  EXPECT_EQ(UnloadApiProvider(), S_OK);
  EXPECT_EQ(ReadLines(events_), (std::vector<std::string>{"Init", "GetApiTable", "UnInit", "Release"}));
  EXPECT_TRUE(moduleapi::FindLoadedModule(Utf8ToWide(kProviderName)).empty());
  // An entry left behind would point into a library that is no longer mapped.
  EXPECT_EQ(ApiTableEntry(kApiReadFile), nullptr);
  UseStream<Safe_ZQFile>();  // now on the system calls
  // With nothing loaded, unloading is reported as an error and does not crash.
  EXPECT_EQ(UnloadApiProvider(), E_INVALIDARG);
}

TEST_F(ApiProviderTest, AShortTableIsRefusedAndTheSystemUsed) {
  EXPECT_EQ(LoadApiProvider(Utf8ToWide(short_).c_str()), E_FAIL);
  // The table is judged only after Init and GetApiTable have run, so the refusal has to undo the
  // start with UnInit and Release.
  EXPECT_EQ(ReadLines(events_), (std::vector<std::string>{"Init", "GetApiTable", "UnInit", "Release"}));
  EXPECT_TRUE(moduleapi::FindLoadedModule(Utf8ToWide(kProviderName)).empty());
  // A refused table must leave no entry behind, otherwise some calls would go to the provider and
  // others to the system.
  for (uint32_t entry = 0; entry < kApiTableSize; ++entry) EXPECT_EQ(ApiTableEntry(entry), nullptr);
  UseStream<Safe_ZQFile>();
  EXPECT_EQ(UnloadApiProvider(), E_INVALIDARG);
}

// A provider whose Init failed is still told to UnInit before its last Release.
TEST_F(ApiProviderTest, AFailedInitIsUndoneAndTheSystemUsed) {
  setenv("FAKE_PROVIDER_FAIL_INIT", "1", 1);
  EXPECT_EQ(LoadApiProvider(Utf8ToWide(full_).c_str()), E_FAIL);
  unsetenv("FAKE_PROVIDER_FAIL_INIT");
  // GetApiTable is missing from the log: a provider that failed to start is not asked for its
  // table.
  EXPECT_EQ(ReadLines(events_), (std::vector<std::string>{"Init", "UnInit", "Release"}));
  EXPECT_TRUE(moduleapi::FindLoadedModule(Utf8ToWide(kProviderName)).empty());
  EXPECT_EQ(ApiTableEntry(kApiReadFile), nullptr);
  EXPECT_EQ(UnloadApiProvider(), E_INVALIDARG);
}

TEST_F(ApiProviderTest, LoadsOnlyByAbsolutePath) {
  // From this directory both relative names would resolve to a real library, so the failures below
  // come from the form of the path and not from a missing file.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(LoadApiProvider(u"libzqapi.so"), E_FAIL);
  EXPECT_EQ(LoadApiProvider(u"./libzqapi.so"), E_FAIL);
  EXPECT_EQ(LoadApiProvider(dir_.WideFile("absent.so").c_str()), E_FAIL);
  EXPECT_EQ(LoadApiProvider(nullptr), E_FAIL);
  // No provider code ran, so the paths were refused before an Init.
  EXPECT_TRUE(ReadLines(events_).empty());
  // Later tests in the same process should not run with the temporary directory as their working
  // directory.
  ASSERT_EQ(chdir("/"), 0);
}

// A provider that another part of the process already loaded is taken again by its full path.
TEST_F(ApiProviderTest, TakesAnAlreadyLoadedProviderByItsFullPath) {
  void* other = dlopen(full_.c_str(), RTLD_NOW);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(moduleapi::FindLoadedModule(Utf8ToWide(kProviderName)), Utf8ToWide(full_));
  // The path names no file, yet loading succeeds, because a provider already in the process is
  // preferred to the path given.
  EXPECT_EQ(LoadApiProvider(dir_.WideFile("absent.so").c_str()), S_OK);
  UseStream<Safe_ZQFile>();
  EXPECT_GE(ProviderCalls(kApiReadFile), 1);
  EXPECT_EQ(UnloadApiProvider(), S_OK);
  // This handle is the test's own reference and is separate from the one the loader gave up above.
  dlclose(other);
}

// One layout of the two folders and the answer expected for it. The folder is where the returned
// path must point, even when exists is 0.
struct SearchCase {
  const char* name;
  bool inHost;
  bool hostIsFolder;
  bool inModule;
  const char* expectedFolder;
  int exists;
};

TEST_F(ApiProviderTest, FindsTheProviderBesideTheHostThenBesideTheModule) {
  // In the third row host/libzqapi.so is a directory, so the search moves on and returns
  // module/libzqapi.so with exists 1. In the last row it returns that same path with exists 0 and
  // still S_OK.
  const SearchCase cases[] = {
      {"host first", true, false, true, "host", 1},
      {"module when the host has none", false, false, true, "module", 1},
      {"a folder of that name does not count", false, true, true, "module", 1},
      {"neither: the module candidate", false, false, false, "module", 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string host = root.File("host"), module = root.File("module");
    std::filesystem::create_directories(host);
    std::filesystem::create_directories(module);
    // One byte is enough because the search only looks for a file and does not load it.
    if (c.inHost) WriteBytes(host + "/" + kProviderName, {1});
    if (c.hostIsFolder) std::filesystem::create_directory(host + "/" + kProviderName);
    if (c.inModule) WriteBytes(module + "/" + kProviderName, {1});
    WString out;
    // Starts at a value the search does not return, so an output left unwritten is noticed.
    int exists = -1;
    ASSERT_EQ(FindApiProviderPathIn(Utf8ToWide(host), Utf8ToWide(module), kApiProviderFileName, &out, &exists), S_OK);
    EXPECT_EQ(out, Utf8ToWide(root.File(c.expectedFolder) + "/" + kProviderName));
    EXPECT_EQ(exists, c.exists);
  }
  WString out;
  EXPECT_EQ(FindApiProviderPath(nullptr, &out, nullptr), E_FAIL);
  // The exists output is optional.
  EXPECT_EQ(FindApiProviderPath(kApiProviderFileName, &out, nullptr), S_OK);
  EXPECT_EQ(out, PathJoin(GetModuleFolder(), kApiProviderFileName));
}

TEST_F(ApiProviderTest, ModulePathsOfTheHostAndOfALoadedModule) {
  WString exe, exeDir;
  // A null module stands for the host executable.
  ASSERT_EQ(GetModulePath(nullptr, &exe), S_OK);
  EXPECT_EQ(exe, GetHostExecutablePath());
  ASSERT_EQ(GetModuleDirectory(nullptr, &exeDir), S_OK);
  EXPECT_EQ(exeDir, PathParent(exe));

  // Holds the module for the rest of the test, since its path can only be asked while it is
  // loaded.
  moduleapi::ZLoadedModule provider(moduleapi::LoadLibraryW(Utf8ToWide(full_).c_str()));
  ASSERT_TRUE(provider);
  WString path;
  ASSERT_EQ(GetModulePath(provider.get(), &path), S_OK);
  EXPECT_EQ(path, Utf8ToWide(full_));

  WCHAR small[8];
  // A full buffer is reported by returning its size. Here 8 characters hold 7 of the path and the
  // terminator, so a result equal to the capacity means the path was cut.
  EXPECT_EQ(moduleapi::GetModuleFileNameW(provider.get(), small, 8), 8u);
  EXPECT_EQ(WString(small), Utf8ToWide(full_.substr(0, 7)));

  // A path longer than the first buffers (256 and 512 characters) comes back whole.
  const std::string deep = dir_.File(std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'));
  // Three names of 200 characters take the path past 600, while each stays below the 255 that
  // common file systems allow for one name.
  std::filesystem::create_directories(deep);
  const std::string far = deep + "/" + kProviderName;
  std::filesystem::copy_file(full_, far);
  // The copy is a separate file, so it loads as its own module beside the first one and reports
  // its own path.
  moduleapi::ZLoadedModule farModule(moduleapi::LoadLibraryW(Utf8ToWide(far).c_str()));
  ASSERT_TRUE(farModule);
  ASSERT_EQ(GetModulePath(farModule.get(), &path), S_OK);
  EXPECT_EQ(path, Utf8ToWide(far));
  ASSERT_EQ(GetModuleDirectory(farModule.get(), &path), S_OK);
  EXPECT_EQ(path, Utf8ToWide(deep));
}

// The module loads the provider it finds beside itself when it is loaded, and releases it when it
// is unloaded. Run in a child so that this process keeps its own provider state.
TEST_F(ApiProviderTest, TheModuleTakesAndReleasesTheProvider) {
  const std::string moduleDir = ToFsPath(GetModuleFolder());
  const std::string placed = moduleDir + "/" + kProviderName;
  // Overwrites a copy that an interrupted earlier run may have left here.
  std::filesystem::copy_file(full_, placed, std::filesystem::copy_options::overwrite_existing);
  const ChildOutcome child = RunInChild([&] {
    // The module stays loaded until the process ends; its detach runs at exit.
    void* module = dlopen(ZQBW_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    // Read straight after dlopen, the log may hold only the two start steps. UnInit or Release
    // here would mean the provider was dropped too soon.
    const bool attached = module && ReadLines(events_) == std::vector<std::string>{"Init", "GetApiTable"};
    return attached ? 0 : 1;
  });
  ASSERT_GE(child.pid, 0);
  // This folder lies outside the fixture's temporary directory, so the copy has to be removed by
  // hand.
  std::filesystem::remove(placed);
  EXPECT_EQ(child.status, 0);
  // Read after the child has ended, so the last two lines come from the module's detach at exit.
  EXPECT_EQ(ReadLines(events_), (std::vector<std::string>{"Init", "GetApiTable", "UnInit", "Release"}));
}

}  // namespace
