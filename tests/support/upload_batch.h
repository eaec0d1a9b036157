// The records of one upload call for tests: file items over files on disk or over file objects,
// each with an info object carrying the MD5 of its content and an optional ticket.
#pragma once

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/record_file_info.h"
#include "platform/md5.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "zqbw/net_detect.h"

// The items, info objects and records of one upload call, over files on disk or file objects.
class UploadBatch {
 public:
  // A file on disk, named by path and (optionally) a display name.
  NetDetectData& AddPath(const std::string& path, const std::string& content, const char* ticket,
                         std::u16string displayName = u"") {
    std::ofstream(path, std::ios::binary) << content;
    return Add(nullptr, Utf8ToWide(path), std::move(displayName), content, ticket);
  }
  // A host's own file object; it keeps one reference of the batch.
  NetDetectData& AddFile(IZQFile* file, std::u16string displayName, const std::string& content, const char* ticket) {
    files_.push_back(ZRefPtr<IZQFile>::Adopt(file));
    return Add(file, u"", std::move(displayName), content, ticket);
  }
  NetDetectData** List() {
    pointers_.clear();
    for (auto& record : records_) pointers_.push_back(record.get());
    return pointers_.data();
  }
  uint32_t size() const { return static_cast<uint32_t>(records_.size()); }
  NetDetectData& operator[](size_t i) { return *records_[i]; }
  HRESULT Code(size_t i) const { return records_[i]->result->resultCode; }
  uint32_t Server(size_t i) const { return records_[i]->result->serverError; }

 private:
  NetDetectData& Add(IZQFile* file, std::u16string path, std::u16string displayName, const std::string& content,
                     const char* ticket) {
    strings_.push_back(std::move(path));
    const WCHAR* pathText = strings_.back().empty() ? nullptr : strings_.back().c_str();
    strings_.push_back(std::move(displayName));
    const WCHAR* nameText = strings_.back().empty() ? nullptr : strings_.back().c_str();
    items_.push_back(std::make_unique<NetDetectFileItem>(
        NetDetectFileItem{sizeof(NetDetectFileItem), file, pathText, nameText, 0, 0}));
    auto& record = records_.emplace_back(std::make_unique<NetDetectData>(items_.back().get(), ticket));
    const ZRefPtr<ZRecordFileInfo> info = ZRecordFileInfo::Create();
    Digest16 md5;
    Md5Of(content.data(), content.size(), md5);
    std::copy(md5.begin(), md5.end(), info->GetRecord()->md5);
    record->SetFileInfo(info.get());
    return *record;
  }

  std::deque<std::u16string> strings_;
  std::vector<ZRefPtr<IZQFile>> files_;
  std::vector<std::unique_ptr<NetDetectFileItem>> items_;
  std::vector<std::unique_ptr<NetDetectData>> records_;
  std::vector<NetDetectData*> pointers_;
};
