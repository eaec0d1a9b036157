/*
 * Keeps one process-wide log file. The print functions drop messages below the threshold, format
 * the rest into a bounded text and hand it to WriteLine, which adds level, time and thread id and
 * flushes under a mutex. GetLogger creates the logger once and registers its deletion at exit;
 * after that it returns NULL, which the print functions answer with false.
 */
#include "common/logger.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace {

constexpr size_t kMessageChars = 2047;
constexpr uint64_t kRotateAbove = 0x200000;
constexpr const char* kLevelNames[] = {"normal  ", "import  ", "warning ", "error   "};

// Levels outside the table are clamped to its ends, so level 7 is printed as "error".
const char* LevelName(int level) {
  if (level < LOG_NORMAL) level = LOG_NORMAL;
  if (level > LOG_ERROR) level = LOG_ERROR;
  return kLevelNames[level];
}

// The log is written as a Windows text-mode stream would write it: every LF becomes CR LF.
void WriteTextMode(std::FILE* file, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // "a\n" is stored as "a\r\n"; the file is opened without any translation of its own, so this
    // is the one place that adds the CR.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  std::fwrite(out.data(), 1, out.size(), file);
}

void RotateIfTooLarge(const std::string& path) {
  // A file that cannot be examined, such as one not yet created, needs no rotation.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;
  // The rename replaces an earlier ".old" file, so one old generation is kept. The size is checked
  // at opening, not at each line.
  if (static_cast<uint64_t>(st.st_size) > kRotateAbove) std::rename(path.c_str(), (path + ".old").c_str());
}

ZLogger* g_logger = nullptr;

void DestroyLogger() {
  delete g_logger;
  g_logger = nullptr;
}

}  // namespace

ZLogger::ZLogger(int threshold, const WCHAR* fileName) : threshold_(threshold) {
  // With kLogOff no file is opened, and the print functions then stop at their IsOpen check.
  if (threshold_ != kLogOff) OpenFile(fileName);
}

ZLogger::~ZLogger() { CloseFile(); }

bool ZLogger::OpenFile(const WCHAR* name) {
  CloseFile();
  const WString path = name ? WString(name) : GetModuleFilePath() + u".log";
  const std::string fsPath = ToFsPath(path);
  RotateIfTooLarge(fsPath);
  file_ = std::fopen(fsPath.c_str(), "a");
  return file_ != nullptr;
}

void ZLogger::CloseFile() {
  if (!file_) return;
  // The blank line separates this session from the next one, because the file is opened for
  // appending.
  WriteTextMode(file_, "\n");
  std::fclose(file_);
  file_ = nullptr;
}

void ZLogger::WriteLine(const char* text, int level, const char* tag) {
  // Held through the flush, so lines of several threads do not mix.
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_) return;
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  if (local.tm_year < 0) local.tm_year = 0;
  char timeText[32];
  strftime(timeText, sizeof timeText, "%y-%m-%d %H:%M:%S", &local);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s: %s |%4d| ", LevelName(level), timeText,
                static_cast<int>(syscall(SYS_gettid)));
  std::string line(prefix);
  if (tag) line.append("[").append(tag).append("] ");
  line.append(text).append("\n");
  WriteTextMode(file_, line);
  std::fflush(file_);
}

ZLogger* GetLogger(int level, const WCHAR* fileName) {
  static std::once_flag once;
  std::call_once(once, [&] {
    g_logger = new ZLogger(level, fileName);
    std::atexit(DestroyLogger);
  });
  return g_logger;
}

bool LogPrintV(ZLogger* logger, int level, const char* tag, const char* fmt, va_list args) {
  if (!logger) return false;
  // A message filtered out by level counts as success; false is kept for a missing logger, format
  // or file.
  if (level < logger->threshold()) return true;
  if (!fmt || !logger->IsOpen()) return false;
  char message[kMessageChars + 1];
  // Longer messages are cut at 2047 bytes; the extra byte of the buffer is for the NUL.
  std::vsnprintf(message, sizeof message, fmt, args);
  logger->WriteLine(message, level, tag);
  return true;
}

bool LogPrint(ZLogger* logger, int level, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const bool ok = LogPrintV(logger, level, tag, fmt, args);
  va_end(args);
  return ok;
}

bool LogPrintW(ZLogger* logger, int level, const char* tag, const WCHAR* fmt, ...) {
  if (!logger) return false;
  if (level < logger->threshold()) return true;
  if (!fmt || !logger->IsOpen()) return false;
  va_list args;
  va_start(args, fmt);
  const std::string message = FormatWideV(fmt, args, kMessageChars);
  va_end(args);
  logger->WriteLine(message.c_str(), level, tag);
  return true;
}
