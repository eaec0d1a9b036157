// The one text log of the process, beside the module.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/wide_string.h"

enum LogLevel : int { LOG_NORMAL = 0, LOG_IMPORT = 1, LOG_WARNING = 2, LOG_ERROR = 3 };
constexpr int kLogOff = -1;
constexpr int kDefaultLogThreshold = LOG_IMPORT;

class ZLogger {
 public:
  // Threshold kLogOff never opens a file; any other opens fileName (NULL: the default name).
  ZLogger(int threshold, const WCHAR* fileName);
  ~ZLogger();
  ZLogger(const ZLogger&) = delete;
  ZLogger& operator=(const ZLogger&) = delete;

  int threshold() const { return threshold_; }
  bool IsOpen();

  // Opens name for appending (NULL: the module's path with ".log" appended), first moving a file
  // above 2 MiB to the name with ".old" appended. Returns whether the file is open.
  bool OpenFile(const WCHAR* name);
  // Ends the file with one more line feed and closes it; later lines are dropped.
  void CloseFile();
  // One whole line under the lock; false when no file is open.
  bool WriteLine(const char* text, int level, const char* tag);

 private:
  std::FILE* file_ = nullptr;  // guarded by lock_
  const int threshold_;
  std::mutex lock_;
};

// The process logger. The first call fixes the threshold and the file (NULL: the default name);
// later calls return the same logger and ignore both arguments. The logger outlives the exit-time
// close, so a pointer kept by a caller stays usable (its lines are then dropped).
ZLogger* GetLogger(int level = kDefaultLogThreshold, const WCHAR* fileName = nullptr);

// Below the threshold: true, nothing formatted. NULL logger or fmt, or no open file: false.
// Otherwise one line with the message cut at 2047 characters: true. A level outside 0-3 is written
// with the name of the nearest level.
bool LogPrint(ZLogger* logger, int level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool LogPrintV(ZLogger* logger, int level, const char* tag, const char* fmt, va_list args);
// Wide format: %s and %ls take UTF-16 strings, %S and %hs narrow ones, %c a UTF-16 unit; the rest
// is as printf. The message is cut at 2047 UTF-16 units, then converted to the ANSI code page.
bool LogPrintW(ZLogger* logger, int level, const char* tag, const WCHAR* fmt, ...);

// Formats a wide printf-style text (the rules of LogPrintW), cut at maxChars UTF-16 units, and
// returns its ANSI form.
std::string FormatWideV(const WCHAR* fmt, va_list args, size_t maxChars);
