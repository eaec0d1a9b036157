// A backup URL list that owns its texts and the BackupUrlInfo record pointing into them, for the
// configurations that stand in for the engine's (tools, tests).
#pragma once

#include <string>
#include <vector>

#include "zqbw/izqbwdt_cfg.h"

class ZBackupUrlList {
 public:
  ZBackupUrlList() = default;
  ZBackupUrlList(const ZBackupUrlList&) = delete;
  ZBackupUrlList& operator=(const ZBackupUrlList&) = delete;

  void Set(std::vector<std::u16string> urls) {
    urls_ = std::move(urls);
    pointers_.clear();
    for (const auto& url : urls_) pointers_.push_back(url.c_str());
    info_.count = static_cast<uint32_t>(pointers_.size());
    info_.urls = pointers_.data();
  }
  bool empty() const { return urls_.empty(); }
  const BackupUrlInfo* info() const { return &info_; }

 private:
  std::vector<std::u16string> urls_;
  std::vector<const WCHAR*> pointers_;
  BackupUrlInfo info_{0, nullptr};
};
