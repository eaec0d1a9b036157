// ZFsgBuilder: collects the records of one build or merge, which arrive in ascending record order,
// drops duplicates, applies delete sources and produces the fsg tables. One builder per build.
#pragma once

#include <cstdint>
#include <vector>

#include "signs/fsg_format.h"
#include "zqbw/izfsg_reader.h"
#include "zqbw/izqfile.h"
#include "zqbw/sign_records.h"

// One source of a merge, in source order.
struct FsgSourceInfo {
  uint8_t isDelete;  // 0: the source adds records; otherwise it deletes them
  uint8_t hasVersion;
  uint16_t build;
  uint32_t date;  // packed
  uint32_t recordCount;
};

// An add record that a delete record removed.
struct FsgRemovalNotice {
  uint32_t SignID;
  uint8_t type;
  uint8_t pos2;
  uint32_t value1;
  uint32_t value2;
  uint32_t reserved[2];
};

class IZFsgReceiver {
 public:
  virtual HRESULT Receive(const FsgRemovalNotice* notice) = 0;

 protected:
  ~IZFsgReceiver() = default;
};

class ZFsgBuilder {
 public:
  ZFsgBuilder();
  ZFsgBuilder(const ZFsgBuilder&) = delete;
  ZFsgBuilder& operator=(const ZFsgBuilder&) = delete;

  // E_FAIL without sources, without an add source, or when initialised already. The newest
  // version among the add sources becomes the build's version.
  HRESULT Init(const FsgSourceInfo* sources, uint32_t count, IZFsgReceiver* receiver);
  // Records come in ascending order (CompareSignRecord); one below the previous is refused.
  HRESULT AddRecord(const SignRecord* record, uint32_t sourceIndex);
  HRESULT GetVersion(uint32_t* date, uint16_t* build) const;
  HRESULT SetVersion(uint32_t date, uint16_t build);
  // Turns the bucket counts into starts; later calls change nothing. No record is added after it.
  HRESULT Finalize();
  // Finalizes, then writes the file to the stream and/or hands back the loaded image.
  HRESULT Write(IZQFile* stream, IZFsgReader** image);

  uint32_t entryCount() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  void Append(const SignRecord& record);
  void RemoveLast();
  void Notify(const SignRecord& record);

  bool initialised_ = false;
  bool hasPrevious_ = false;
  bool finalised_ = false;
  bool previousIsDelete_ = false;
  SignRecord previous_{};
  std::vector<FsgSourceInfo> sources_;
  uint32_t typeMask_ = 0;
  std::vector<uint32_t> buckets_;  // counts until Finalize, then starts
  std::vector<FsgEntry> entries_;
  std::vector<uint32_t> signIds_;
  FsgTableDescriptor descriptor_;
  uint32_t date_ = 0;
  uint16_t build_ = 0;
  IZFsgReceiver* receiver_ = nullptr;
};
