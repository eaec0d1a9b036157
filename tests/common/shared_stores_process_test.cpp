// The cache files and the registry store under real concurrent processes, including one killed
// in the middle of a write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "che_test_files.h"
#include "common/che_cache.h"
#include "common/che_file.h"
#include "platform/hresult.h"
#include "platform/registry_store.h"
#include "scoped_app_data.h"
#include "support/child_process.h"

namespace {

// An upper limit for a child that hangs; the waits end as soon as the child answers or exits.
constexpr uint32_t kChildTimeoutMs = 120000;
constexpr char16_t kTestKey[] = u"Software\\ZqbwProcessTest";

uint32_t ToU32(const std::string& text) { return static_cast<uint32_t>(std::stoul(text)); }

// args: path, first key, rounds, keys per round. Every round inserts its keys and saves.
ZQBW_CHILD_ROUTINE(InsertAndSave) {
  const WString path = Utf8ToWide(args.at(0));
  const uint32_t first = ToU32(args.at(1));
  const uint32_t rounds = ToU32(args.at(2));
  const uint32_t perRound = ToU32(args.at(3));
  ZCheCache24 cache;
  // The test begins in an empty folder, so a file that does not exist yet must load with S_OK.
  if (cache.Load(path) != S_OK) return 2;
  for (uint32_t round = 0; round < rounds; ++round) {
    // Keys do not repeat within a child: with first 1000 and 4 per round, round 2 inserts 1008 to
    // 1011.
    for (uint32_t i = 0; i < perRound; ++i) cache.Insert(first + round * perRound + i, CheValueAt(1, first));
    // Other children have saved since this one loaded, so a save that merely replaced the file
    // with this cache's content would drop their keys.
    if (cache.Save(path, true, nullptr) != S_OK) return 3;
  }
  return 0;
}

// args: path, record count. Rewrites a large file again and again, changing one value each time,
// and tells the parent before each save.
ZQBW_CHILD_ROUTINE(SaveForever) {
  const WString path = Utf8ToWide(args.at(0));
  const uint32_t count = ToU32(args.at(1));
  ZCheCache24 cache;
  for (uint32_t key = 0; key < count; ++key) cache.Insert(key, CheValueAt(key));
  for (int64_t round = 1;; ++round) {
    // Replaces the value of key 0 without adding a record, so each complete file holds the same
    // count whichever save wrote it.
    cache.Set(0, CheValueAt(round), false);
    // Lets the parent start watching before the write begins. The loop has no normal end; the
    // parent kills the process.
    SendToParent("saving");
    if (cache.Save(path, false, nullptr) != S_OK) return 3;
  }
}

// args: value-name prefix, count.
ZQBW_CHILD_ROUTINE(WriteRegistryValues) {
  const uint32_t count = ToU32(args.at(1));
  for (uint32_t i = 0; i < count; ++i) {
    const WString name = Utf8ToWide(args.at(0) + std::to_string(i));
    // Name and content are the same text, so the reader can check a value without a table.
    if (!RegistryWriteString(RegistryRoot::kLocalMachine, kTestKey, name, name)) return 3;
  }
  return 0;
}

void WaitForAll(std::vector<std::unique_ptr<ChildProcess>>& children) {
  for (auto& child : children) {
    ASSERT_TRUE(child->WaitForExit(kChildTimeoutMs));
    // The routines return 0 only after their last write succeeded; 2 or 3 tells which step failed.
    EXPECT_EQ(child->exit_code(), 0);
  }
}

TEST(CheCacheProcesses, ConcurrentSavesKeepEveryKey) {
  // Comes before the first Start because it sets an environment variable, and a process inherits
  // the environment as it stands when started.
  ZScopedAppData appData;
  const std::string path = appData.folder() + "/shared.che";
  constexpr uint32_t kChildren = 4;
  constexpr uint32_t kRounds = 25;
  constexpr uint32_t kPerRound = 4;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (uint32_t c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(children.back()->Start(
        "InsertAndSave", {path, std::to_string(c * 1000), std::to_string(kRounds), std::to_string(kPerRound)}));
  }
  WaitForAll(children);

  ZCheCache24 check;
  ASSERT_EQ(check.Load(Utf8ToWide(path)), S_OK);
  EXPECT_EQ(check.size(), kChildren * kRounds * kPerRound);
  CheValue value{};
  for (uint32_t c = 0; c < kChildren; ++c) {
    for (uint32_t k = 0; k < kRounds * kPerRound; ++k) EXPECT_EQ(check.Find(c * 1000 + k, value), S_OK) << c * 1000 + k;
  }
}

// Takes a nonempty ".tmp" file beside the cache as the sign of a write in progress. A missing file
// gives false.
bool TemporaryFileHasBytes(const std::string& path) {
  struct stat st {};
  return stat((path + ".tmp").c_str(), &st) == 0 && st.st_size > 0;
}

TEST(CheCacheProcesses, WriterKilledMidSaveLeavesALoadableFile) {
  ZScopedAppData appData;
  const std::string path = appData.folder() + "/killed.che";
  // Many records make a write last long enough for the polling below to catch it.
  constexpr uint32_t kRecords = 60000;
  {
    ZCheCache24 initial;
    for (uint32_t key = 0; key < kRecords; ++key) initial.Insert(key, CheValueAt(key));
    // Gives the first killed child a complete file to leave intact.
    ASSERT_EQ(initial.Save(Utf8ToWide(path), false, nullptr), S_OK);
  }
  int killedMidWrite = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ChildProcess child;
    ASSERT_TRUE(child.Start("SaveForever", {path, std::to_string(kRecords)}));
    // Kill as soon as a save has begun writing its records.
    bool caught = false;
    // Tries up to 50 saves. Each is polled up to 20000 times with pauses of 20 microseconds, at
    // least 0.4 seconds in all, before the next message is awaited.
    for (int save = 0; save < 50 && !caught; ++save) {
      ASSERT_TRUE(child.Expect("saving", kChildTimeoutMs));
      for (int poll = 0; poll < 20000 && !caught; ++poll) {
        caught = TemporaryFileHasBytes(path);
        if (!caught) {
          const timespec pause{0, 20000};
          nanosleep(&pause, nullptr);
        }
      }
    }
    child.Kill();
    // The save may have finished between the last poll and the kill, so the attempt counts only if
    // the temporary file still has bytes.
    if (caught && TemporaryFileHasBytes(path)) ++killedMidWrite;

    CheHeader header;
    // Checks the file itself before Load, so that damage is reported apart from a loading problem.
    ASSERT_TRUE(VerifyCacheFile24(Utf8ToWide(path), header)) << "attempt " << attempt;
    ZCheCache24 check;
    ASSERT_EQ(check.Load(Utf8ToWide(path)), S_OK);  // also takes the mutex the child may have held
    EXPECT_EQ(check.size(), kRecords);
  }
  // Without this the test could pass with every kill falling between two saves.
  EXPECT_GT(killedMidWrite, 0) << "no child was killed while it wrote";
}

TEST(RegistryStoreProcesses, ConcurrentWritersLoseNoValue) {
  ZScopedAppData appData;
  constexpr uint32_t kChildren = 4;
  constexpr uint32_t kValues = 25;
  std::vector<std::unique_ptr<ChildProcess>> children;
  // All children write under one key, with prefixes "c0_" to "c3_" keeping their names apart. A
  // writer that stored an outdated copy of the key would lose values of the others.
  for (uint32_t c = 0; c < kChildren; ++c) {
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(
        children.back()->Start("WriteRegistryValues", {"c" + std::to_string(c) + "_", std::to_string(kValues)}));
  }
  WaitForAll(children);
  for (uint32_t c = 0; c < kChildren; ++c) {
    for (uint32_t i = 0; i < kValues; ++i) {
      const WString name = Utf8ToWide("c" + std::to_string(c) + "_" + std::to_string(i));
      EXPECT_EQ(RegistryReadString(RegistryRoot::kLocalMachine, kTestKey, name), name);
    }
  }
}

}  // namespace
