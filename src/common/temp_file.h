// A file path whose file is deleted when the holder goes, unless it was kept.
#pragma once

#include "platform/wide_string.h"

class ZTempFile {
 public:
  explicit ZTempFile(WString path) : path_(std::move(path)) {}
  ~ZTempFile();
  ZTempFile(const ZTempFile&) = delete;
  ZTempFile& operator=(const ZTempFile&) = delete;

  const WString& path() const { return path_; }
  // After this the file outlives the holder (it was moved into place or handed on).
  void Keep() { keep_ = true; }

 private:
  WString path_;
  bool keep_ = false;
};
