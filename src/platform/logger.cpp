#include "platform/logger.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMessageChars = 2047;
constexpr uint64_t kRotateAbove = 0x200000;
constexpr const char* kLevelNames[] = {"normal  ", "import  ", "warning ", "error   "};

// The table has four names; a configuration rank above 3 used as a line's level must not index
// past it.
const char* LevelName(int level) {
  if (level < LOG_NORMAL) level = LOG_NORMAL;
  if (level > LOG_ERROR) level = LOG_ERROR;
  return kLevelNames[level];
}

// The log is written as a Windows text-mode stream writes it, because the tools that read these
// logs expect CR LF: every LF becomes CR LF.
void WriteTextMode(std::FILE* file, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  std::fwrite(out.data(), 1, out.size(), file);
}

// A failed move is ignored: the existing file is then appended to.
void RotateIfTooLarge(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<uint64_t>(st.st_size) > kRotateAbove) std::rename(path.c_str(), (path + ".old").c_str());
}

std::string LocalTimeText() {
  const time_t now = static_cast<time_t>(GetUnixTime());
  struct tm local {};
  localtime_r(&now, &local);
  if (local.tm_year < 0) local.tm_year = 0;  // a year before 1900 is written as 00
  char text[32];
  if (strftime(text, sizeof text, "%y-%m-%d %H:%M:%S", &local) == 0) text[0] = '\0';
  return text;
}

ZLogger* g_logger = nullptr;

}  // namespace

ZLogger::ZLogger(int threshold, const WCHAR* fileName) : threshold_(threshold) {
  if (threshold_ != kLogOff) OpenFile(fileName);
}

ZLogger::~ZLogger() { CloseFile(); }

bool ZLogger::IsOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_ != nullptr;
}

bool ZLogger::OpenFile(const WCHAR* name) {
  CloseFile();
  try {
    const WString modulePath = name ? WString() : GetModuleFilePath();
    if (!name && modulePath.empty()) return false;  // never a relative ".log" in the working folder
    const std::string path = ToFsPath(name ? WString(name) : modulePath + u".log");
    RotateIfTooLarge(path);
    std::lock_guard<std::mutex> guard(lock_);
    file_ = std::fopen(path.c_str(), "ae");  // close-on-exec: child processes do not inherit the log
    return file_ != nullptr;
  } catch (...) {
    return false;
  }
}

void ZLogger::CloseFile() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_) return;
  WriteTextMode(file_, "\n");
  std::fclose(file_);
  file_ = nullptr;
}

bool ZLogger::WriteLine(const char* text, int level, const char* tag) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!file_) return false;
  // The time is read under the lock so that the lines of several threads stay in time order.
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s: %s |%4d| ", LevelName(level), LocalTimeText().c_str(),
                static_cast<int>(syscall(SYS_gettid)));
  std::string line(prefix);
  if (tag) line.append("[").append(tag).append("] ");
  line.append(text ? text : "").append("\n");
  WriteTextMode(file_, line);
  std::fflush(file_);
  return true;
}

ZLogger* GetLogger(int level, const WCHAR* fileName) {
  // Static storage that is never freed: callers keep the pointer, and a log call made by another
  // exit-time destructor after the close must find a logger that drops its line.
  alignas(ZLogger) static unsigned char storage[sizeof(ZLogger)];
  static std::once_flag once;
  std::call_once(once, [&] {
    g_logger = new (storage) ZLogger(level, fileName);
    std::atexit([] { g_logger->CloseFile(); });
  });
  return g_logger;
}

bool LogPrintV(ZLogger* logger, int level, const char* tag, const char* fmt, va_list args) {
  if (!logger) return false;
  if (level < logger->threshold()) return true;
  if (!fmt || !logger->IsOpen()) return false;
  try {
    char message[kMessageChars + 1];
    std::vsnprintf(message, sizeof message, fmt, args);
    return logger->WriteLine(message, level, tag);
  } catch (...) {
    return false;
  }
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
  bool ok = false;
  try {
    const std::string message = FormatWideV(fmt, args, kMessageChars);
    ok = logger->WriteLine(message.c_str(), level, tag);
  } catch (...) {
  }
  va_end(args);
  return ok;
}
