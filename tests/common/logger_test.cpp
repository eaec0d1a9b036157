// The process logger is made once per process, so every case runs in a child process of its own,
// with its own module folder and a manual clock, and the parent reads the file it left.
#include "platform/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/subprocess_runner.h"

namespace {

namespace fs = std::filesystem;

// The manual clock holds this moment, so every expected line can carry the fixed text below.
constexpr int64_t kJan31At130509 = 1706706309;  // 2024-01-31 13:05:09 UTC
constexpr char kTimeText[] = "24-01-31 13:05:09";
// The name used when GetLogger is given no file name.
constexpr char kLogName[] = "libzqbwdet2.so.log";

// A fresh module folder for the running case.
fs::path CaseFolder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    // Names of parameterised tests contain slashes, which would otherwise turn into nested
    // folders.
    if (c == '/') c = '_';
  }
  const char* base = std::getenv("ZQBW_MODULE_DIR");
  const fs::path folder = fs::path(base ? base : fs::temp_directory_path().string()) / name;
  // The logger appends to a small existing file, so a log left by an earlier run would spoil the
  // exact comparisons.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The level name must come padded to eight characters, as "import  ". Passing the child's process
// id as thread id works because on Linux a process's main thread has the same number, so it fits
// only lines logged from that thread.
std::string Prefix(const char* levelName, pid_t tid) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: %s |%4d| ", levelName, kTimeText, static_cast<int>(tid));
  return text;
}

// Collects failed checks of a child as bits of its exit code.
class ChildChecks {
 public:
  // The first six checks get a bit each, and the seventh and all later ones share bit 6. The
  // result stays at 127 or less and so fits an exit code: 4 means that the third check failed.
  void Expect(bool ok) {
    if (!ok) failed_ |= 1 << next_;
    next_ = next_ < 6 ? next_ + 1 : 6;
  }
  int result() const { return failed_; }

 private:
  int failed_ = 0;
  int next_ = 0;
};

// Runs body in a child whose module folder is folder, in UTC, with the wall clock at kJan31At130509.
ChildOutcome RunLoggingChild(const fs::path& folder, const std::function<void(ChildChecks&)>& body) {
  // The environment is changed in the child only, and before body runs, since the first GetLogger
  // call picks the folder. tzset makes the new zone take effect, and the clock stays alive until
  // body has returned.
  return RunInChild([&] {
    setenv("ZQBW_MODULE_DIR", folder.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    ZManualClock clock(0, kJan31At130509);
    ChildChecks checks;
    body(checks);
    return checks.result();
  });
}

TEST(Logger, WritesTheLineFormatBesideTheModule) {
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    ZLogger* log = GetLogger(LOG_IMPORT, nullptr);
    const char* noFormat = nullptr;
    WString wide = u"wide %s %d ";
    wide.push_back(static_cast<char16_t>(0xD800));  // no mapping in the ANSI code page
    wide += u" end";
    // A message below the threshold is dropped but still reported as success; only a null format
    // makes a call fail in this test.
    checks.Expect(LogPrint(log, LOG_NORMAL, "dropped", "below the threshold"));
    checks.Expect(LogPrint(log, LOG_ERROR, "ZQBWLogUploadExImpl::UnInit", "UnInit %s.", "Succeed"));
    // A null tag leaves out the brackets altogether, while the empty tag below gives "[] ".
    checks.Expect(LogPrint(log, LOG_IMPORT, nullptr, "no tag %d", 7));
    checks.Expect(LogPrint(log, LOG_WARNING, "", "empty tag"));
    // Wide text is written as UTF-8: U+4E2D becomes the three bytes E4 B8 AD, and the lone
    // surrogate becomes a question mark.
    checks.Expect(LogPrintW(log, LOG_IMPORT, "w", wide.c_str(), u"\u4E2D", 5));
    checks.Expect(!LogPrint(log, LOG_ERROR, "x", noFormat));
  });
  ASSERT_EQ(child.status, 0);
  const std::string expected = Prefix("error   ", child.pid) + "[ZQBWLogUploadExImpl::UnInit] UnInit Succeed.\r\n" +
                               Prefix("import  ", child.pid) + "no tag 7\r\n" + Prefix("warning ", child.pid) +
                               "[] empty tag\r\n" + Prefix("import  ", child.pid) +
                               "[w] wide \xE4\xB8\xAD 5 ? end\r\n" + "\r\n";  // the close at process exit
  EXPECT_EQ(ReadAll(folder / kLogName), expected);
}

TEST(Logger, LevelsOutsideTheNameTableTakeTheNearestName) {
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    // A threshold of -5 lets even level -3 through, so both ends of the name table are reached: -3
    // takes the lowest name and 9 the highest.
    ZLogger* log = GetLogger(-5, nullptr);
    checks.Expect(LogPrint(log, -3, nullptr, "low"));
    checks.Expect(LogPrint(log, 9, nullptr, "high"));
  });
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(ReadAll(folder / kLogName),
            Prefix("normal  ", child.pid) + "low\r\n" + Prefix("error   ", child.pid) + "high\r\n\r\n");
}

TEST(Logger, ThresholdOffOpensNoFile) {
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    ZLogger* log = GetLogger(kLogOff, nullptr);
    // With logging off the calls return false, unlike those for a message that is merely below the
    // threshold.
    checks.Expect(!LogPrint(log, LOG_ERROR, nullptr, "nowhere"));
    checks.Expect(!LogPrintW(log, LOG_ERROR, nullptr, u"nowhere"));
  });
  ASSERT_EQ(child.status, 0);
  // Not even the blank line of the exit-time close may appear, as that would need a file.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(Logger, FirstCallFixesThresholdAndFile) {
  const fs::path folder = CaseFolder();
  const WString named = Utf8ToWide((folder / "named.log").string());
  const ChildOutcome child = RunLoggingChild(folder, [&](ChildChecks& checks) {
    ZLogger* first = GetLogger(LOG_WARNING, named.c_str());
    // Neither argument has an effect any more: the threshold stays at warning, and the default
    // file is not created.
    ZLogger* second = GetLogger(LOG_NORMAL, nullptr);
    checks.Expect(first == second);
    checks.Expect(LogPrint(second, LOG_IMPORT, nullptr, "below the first threshold"));
    checks.Expect(LogPrint(second, LOG_WARNING, nullptr, "kept"));
  });
  ASSERT_EQ(child.status, 0);
  EXPECT_FALSE(fs::exists(folder / kLogName));
  EXPECT_EQ(ReadAll(folder / "named.log"), Prefix("warning ", child.pid) + "kept\r\n\r\n");
}

TEST(Logger, CutsMessagesAt2047Characters) {
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    ZLogger* log = GetLogger(LOG_IMPORT, nullptr);
    // The limit applies to the message alone; prefix and line end are added in full.
    checks.Expect(LogPrint(log, LOG_IMPORT, nullptr, "%s", std::string(3000, 'a').c_str()));
    checks.Expect(LogPrintW(log, LOG_IMPORT, nullptr, u"%s", WString(3000, u'\u4E2D').c_str()));
  });
  ASSERT_EQ(child.status, 0);
  std::string wideCut;
  // The cut comes before the conversion to UTF-8, so the wide message takes 2047 * 3 = 6141 bytes
  // in the file.
  for (int i = 0; i < 2047; ++i) wideCut += "\xE4\xB8\xAD";  // 2047 characters, not 2047 bytes
  EXPECT_EQ(ReadAll(folder / kLogName), Prefix("import  ", child.pid) + std::string(2047, 'a') + "\r\n" +
                                            Prefix("import  ", child.pid) + wideCut + "\r\n\r\n");
}

TEST(Logger, ConcurrentFirstCallsShareOneLoggerAndLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    std::atomic<ZLogger*> loggers[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // No logger exists yet when the threads start, so they compete to create it. Each keeps the
      // pointer it got for the comparison after the joins.
      threads.emplace_back([t, &loggers] {
        ZLogger* log = GetLogger(LOG_IMPORT, nullptr);
        loggers[t] = log;
        for (int i = 0; i < kLines; ++i) LogPrint(log, LOG_IMPORT, "worker", "thread %d line %d", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
    // Eight checks for seven bits: the last two share one, which is enough to tell failure from
    // success.
    for (auto& log : loggers) checks.Expect(log.load() == loggers[0].load());
  });
  ASSERT_EQ(child.status, 0);
  std::istringstream lines(ReadAll(folder / kLogName));
  // The whole line must match, so a line that is torn or mixed with another fails. The thread id
  // varies in width, hence the loose blanks, and getline leaves the carriage return in place.
  const std::regex whole(R"(import  : 24-01-31 13:05:09 \|\s*\d+\| \[worker\] thread \d line \d+\r)");
  int count = 0;
  // The lone carriage return is the blank line written at exit; it ends the loop and is not
  // counted.
  for (std::string line; std::getline(lines, line) && line != "\r"; ++count) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Global because an atexit handler takes no arguments and its lambda cannot capture.
ZLogger* g_keptLogger = nullptr;

TEST(Logger, KeptPointerDropsLinesAfterTheExitClose) {
  const fs::path folder = CaseFolder();
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks&) {
    // Registered before the logger exists, so it runs after the logger's exit-time close.
    std::atexit([] { _exit(LogPrint(g_keptLogger, LOG_ERROR, nullptr, "too late") ? 1 : 0); });
    // Exit handlers run in reverse order of registration. The logger's close is registered by this
    // call and so runs first; the handler above then finds the logger closed.
    g_keptLogger = GetLogger(LOG_IMPORT, nullptr);
    LogPrint(g_keptLogger, LOG_ERROR, nullptr, "in time");
  });
  // The handler exits with 1 if the late line was accepted, so 0 shows that it was refused through
  // a pointer that could still be used.
  ASSERT_EQ(child.status, 0);
  EXPECT_EQ(ReadAll(folder / kLogName), Prefix("error   ", child.pid) + "in time\r\n\r\n");
}

// existingSize is the log's length in bytes before the child starts, and moved tells whether it
// must then be found under the ".old" name.
struct RotationCase {
  const char* name;
  uintmax_t existingSize;
  bool moved;
};

class LoggerRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(LoggerRotation, MovesALogAbove2MiBToOld) {
  const fs::path folder = CaseFolder();
  const fs::path log = folder / kLogName;
  const fs::path old = folder / (std::string(kLogName) + ".old");
  {
    // An older ".old" file is put in place, to show that a move replaces it and that an append
    // leaves it alone. The block closes both streams, so the full size is on disk before the child
    // looks.
    std::ofstream(old, std::ios::binary) << "stale";
    std::ofstream out(log, std::ios::binary);
    out << std::string(GetParam().existingSize, 'x');
  }
  const ChildOutcome child = RunLoggingChild(folder, [](ChildChecks& checks) {
    checks.Expect(LogPrint(GetLogger(LOG_IMPORT, nullptr), LOG_ERROR, nullptr, "after"));
  });
  ASSERT_EQ(child.status, 0);
  const std::string line = Prefix("error   ", child.pid) + "after\r\n\r\n";
  if (GetParam().moved) {
    EXPECT_EQ(fs::file_size(old), GetParam().existingSize);  // replaced the stale one
    EXPECT_EQ(ReadAll(log), line);
  } else {
    EXPECT_EQ(ReadAll(old), "stale");
    // An appended log grows by exactly the new line and the blank line of the close.
    EXPECT_EQ(fs::file_size(log), GetParam().existingSize + line.size());
  }
}

// The limit itself, 0x200000 bytes or 2 MiB, is still appended to; a single byte more makes the
// file move.
INSTANTIATE_TEST_SUITE_P(Sizes, LoggerRotation,
                         testing::Values(RotationCase{"exactly_2MiB_is_appended", 0x200000, false},
                                         RotationCase{"one_byte_more_is_moved", 0x200001, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
