// The record operations of NetDetectData: construction, copies that re-aim the head, the info
// object reference and the record's own extra block.
#include <vector>

#include "cloud/net_result_extra.h"
#include "fileinfo/izqfile_info.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "zqbw/net_detect.h"

namespace {

// Starts as pending, so a record the second engine never handled can be told from one it answered.
SecondEngineResult NewSecondEngineResult() {
  SecondEngineResult block{};
  block.size = sizeof block;
  block.error = kSecondEnginePending;
  return block;
}

// Everything but the size is zero, including the extra pointer, so a fresh result refers to no
// block.
NetDetectResult NewNetDetectResult() {
  NetDetectResult result{};
  result.size = sizeof result;
  return result;
}

// The name the item's stream reports: asked once for the length, then for the text.
std::u16string StreamFileName(IZQFile* file) {
  uint32_t length = 0;
  if (!file || FAILED(file->GetFileName(nullptr, &length)) || length == 0) return {};
  // One unit more than the reported length, filled with zeros, keeps the text terminated: for a
  // length of 5 the stream may write 5 units and the sixth stays 0.
  std::vector<WCHAR> buffer(length + 1, 0);
  uint32_t got = length;
  if (FAILED(file->GetFileName(buffer.data(), &got))) return {};
  return std::u16string(buffer.data());
}

}  // namespace

NetDetectData::NetDetectData(const NetDetectFileItem* fileItem, const char* ticket)
    : NetDetectHead{}, engineStorage_(NewSecondEngineResult()), resultStorage_(NewNetDetectResult()) {
  // The item is borrowed, not copied, and must outlive the record. A null item is accepted and
  // leaves the placeholder name.
  item = fileItem;
  if (ticket && *ticket) {
    ownExtra_.reset(NewTicketExtra(ticket));
    resultStorage_.extra = ownExtra_.get();
  }
  // The name has to be settled before AimHead, which stores a pointer into it.
  ChooseDisplayName();
  AimHead();
}

NetDetectData::NetDetectData(const NetDetectData& other)
    : NetDetectHead{}, engineStorage_(NewSecondEngineResult()), resultStorage_(NewNetDetectResult()) {
  *this = other;
}

NetDetectData& NetDetectData::operator=(const NetDetectData& other) {
  if (this == &other) return *this;
  queryType = other.queryType;
  item = other.item;
  // Takes a reference of its own, so both records can be destroyed in either order.
  SetFileInfo(other.fileInfo);
  engineStorage_ = other.engineStorage_;
  resultStorage_ = other.resultStorage_;
  // The line above copied the other record's extra pointer. It is replaced by a private copy, or
  // two records would point at one block.
  ownExtra_.reset(CopyNetResultExtra(other.resultStorage_.extra));
  resultStorage_.extra = ownExtra_.get();
  nameStorage_ = other.nameStorage_;
  AimHead();
  return *this;
}

NetDetectData::~NetDetectData() { SetFileInfo(nullptr); }

IZQFileInfo** NetDetectData::PutFileInfo() {
  SetFileInfo(nullptr);
  return &fileInfo;
}

void NetDetectData::SetFileInfo(IZQFileInfo* info) {
  // The new reference is taken before the old one is released, so passing the object already held
  // does not destroy it.
  ZRefPtr<IZQFileInfo> held(info);
  ZRefPtr<IZQFileInfo>::Adopt(fileInfo).reset();
  fileInfo = held.detach();
}

FileDetectedInfo* NetDetectData::FileRecord() const { return fileInfo ? fileInfo->GetRecord() : nullptr; }

void NetDetectData::SetOwnExtraCopy(const NetResultExtra* block) {
  // Copied before the old block is freed, since the argument may be the record's own block.
  NetResultExtraPtr copy(CopyNetResultExtra(block));
  resultStorage_.extra = copy.get();
  ownExtra_ = std::move(copy);
}

// Points the head into this record's own storage. It must run again after every copy or change of
// the name, or the head would refer to another record or to freed text.
void NetDetectData::AimHead() {
  headSize = sizeof(NetDetectHead);
  name = nameStorage_.empty() ? kInvalidZqfileName : nameStorage_.c_str();
  result = &resultStorage_;
  engineResult = &engineStorage_;
  resultStorage_.size = sizeof(NetDetectResult);
}

void NetDetectData::ChooseDisplayName() {
  if (!item) return;
  if (item->displayName && *item->displayName) {
    nameStorage_ = item->displayName;
  } else if (item->path && *item->path) {
    nameStorage_ = item->path;
  } else {
    nameStorage_ = StreamFileName(item->file);
  }
}
