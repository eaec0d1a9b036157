// The one text log of the process, beside the module.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/wide_string.h"

enum LogLevel : int { LOG_NORMAL = 0, LOG_IMPORT = 1, LOG_WARNING = 2, LOG_ERROR = 3 };
constexpr int kLogOff = -1;
constexpr int kDefaultLogThreshold = LOG_IMPORT;

class ZLogger {
 public:
  ZLogger(int threshold, const WCHAR* fileName);
  ~ZLogger();
  ZLogger(const ZLogger&) = delete;
  ZLogger& operator=(const ZLogger&) = delete;

  int threshold() const { return threshold_; }
  bool IsOpen() const { return file_ != nullptr; }

  bool OpenFile(const WCHAR* name);
  void CloseFile();
  void WriteLine(const char* text, int level, const char* tag);

 private:
  std::FILE* file_ = nullptr;
  int threshold_;
  std::mutex lock_;
};

// The first call fixes the threshold and the file (NULL: the module path with ".log" appended);
// later calls return the same logger and ignore both arguments.
ZLogger* GetLogger(int level = kDefaultLogThreshold, const WCHAR* fileName = nullptr);

bool LogPrint(ZLogger* logger, int level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool LogPrintV(ZLogger* logger, int level, const char* tag, const char* fmt, va_list args);
// Wide format: %s takes a UTF-16 string, %S a narrow one; the rest is as printf.
bool LogPrintW(ZLogger* logger, int level, const char* tag, const WCHAR* fmt, ...);

// Formats a wide printf-style text (the rules of LogPrintW) to UTF-8, cut at maxChars characters.
std::string FormatWideV(const WCHAR* fmt, va_list args, size_t maxChars);
