/*
 * Turns an ascending run of add and delete records into the bucket, entry and sign-id tables of an
 * fsg file. Init must come first and fixes the sources; AddRecord then looks up a record's source
 * by index and decides from the record before it whether to append, skip or remove. Finalize
 * closes the tables and points descriptor_ into the builder's own vectors, and Write passes that
 * to WriteFsgFile, so the vectors must stay unchanged from then on.
 */
#include "signs/fsg_builder.h"

#include <algorithm>

#include "platform/hresult.h"
#include "platform/logger.h"
#include "signs/fsg_writer.h"

ZFsgBuilder::ZFsgBuilder() : buckets_(kFsgBucketCount, 0) {}

HRESULT ZFsgBuilder::Init(const FsgSourceInfo* sources, uint32_t count, IZFsgReceiver* receiver) {
  if (!sources || count == 0 || initialised_) return E_FAIL;
  uint64_t total = 0;
  bool anyAdd = false;
  uint32_t newestDate = 0;
  uint16_t newestBuild = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const FsgSourceInfo& source = sources[i];
    if (source.isDelete) continue;
    anyAdd = true;
    total += source.recordCount;
    if (source.hasVersion && (source.date > newestDate || (source.date == newestDate && source.build > newestBuild))) {
      newestDate = source.date;
      newestBuild = source.build;
    }
  }
  if (!anyAdd) return E_FAIL;
  sources_.assign(sources, sources + count);
  // recordCount only sizes the reservation; AddRecord does not hold a source to it. The sum is
  // 64-bit, so large counts cannot wrap before the cap is applied.
  const size_t reserve = static_cast<size_t>(std::min<uint64_t>(total, kFsgMaxEntries));
  entries_.reserve(reserve);
  signIds_.reserve(reserve);
  // Without a dated add source, a version given to SetVersion before Init stays.
  if (newestDate != 0) {
    date_ = newestDate;
    build_ = newestBuild;
  }
  receiver_ = receiver;
  initialised_ = true;
  return S_OK;
}

void ZFsgBuilder::Append(const SignRecord& r) {
  // The high half of value1 becomes the bucket number and is not kept in the entry: 0x12345678
  // counts in bucket 0x1234 and leaves 0x5678 in the entry.
  ++buckets_[r.value1 >> 16];
  entries_.push_back(FsgEntry{static_cast<uint16_t>(r.value1 & 0xFFFF), r.type, r.pos2, r.value2});
  signIds_.push_back(r.SignID);
}

void ZFsgBuilder::RemoveLast() {
  if (entries_.empty()) return;
  // Relies on previous_ still being the add record appended last, so AddRecord calls this before
  // it overwrites previous_.
  --buckets_[previous_.value1 >> 16];
  entries_.pop_back();
  signIds_.pop_back();
}

void ZFsgBuilder::Notify(const SignRecord& r) {
  if (!receiver_) return;
  // The notice lives only for the duration of the call; a receiver that needs it later must copy
  // it.
  const FsgRemovalNotice notice{r.SignID, r.type, r.pos2, r.value1, r.value2, {0, 0}};
  receiver_->Receive(&notice);
}

HRESULT ZFsgBuilder::AddRecord(const SignRecord* record, uint32_t sourceIndex) {
  if (!initialised_ || !record || sourceIndex >= sources_.size() || finalised_) return E_FAIL;
  const SignRecord& r = *record;
  const bool isDelete = sources_[sourceIndex].isDelete != 0;
  if (!hasPrevious_) {
    if (!isDelete) Append(r);
    previous_ = r;
    previousIsDelete_ = isDelete;
    hasPrevious_ = true;
    return S_OK;
  }
  const int order = CompareSignRecord(r, previous_);
  if (order < 0) {
    // The bucket table counts records as they come, so a record out of order would land in the
    // wrong bucket of the file.
    LogPrint(GetLogger(), LOG_ERROR, "ZFsgBuilder::AddRecord", "record %08X/%u/%u/%08X out of order, refused", r.value1,
             r.type, r.pos2, r.value2);
    return E_FAIL;
  }
  const bool equal = order == 0;
  if (!previousIsDelete_ && !isDelete) {
    if (equal) return S_OK;  // a duplicate: the first SignID stays
    Append(r);
  } else if (!previousIsDelete_ && isDelete) {
    // Add, delete, add of one equal record ends with no entry and two notices: the first here, the
    // second in the branch below, because previous_ is the delete by then.
    if (equal) {
      Notify(r);
      RemoveLast();
    }
  } else if (!isDelete) {
    if (equal) {
      Notify(r);  // every later equal add record is removed too, so the previous stays the delete
      return S_OK;
    }
    Append(r);
  }
  previous_ = r;
  previousIsDelete_ = isDelete;
  return S_OK;
}

HRESULT ZFsgBuilder::GetVersion(uint32_t* date, uint16_t* build) const {
  if (!date || !build) return E_FAIL;
  *date = date_;
  *build = build_;
  return S_OK;
}

HRESULT ZFsgBuilder::SetVersion(uint32_t date, uint16_t build) {
  date_ = date;
  build_ = build;
  return S_OK;
}

HRESULT ZFsgBuilder::Finalize() {
  if (!initialised_) return E_FAIL;
  if (finalised_) return S_OK;  // the counts are starts now; summing again would corrupt them
  if (entries_.size() > kFsgMaxEntries) return E_FAIL;
  if (!entries_.empty()) {
    uint32_t start = 0;
    // Counts 2, 0, 3 become starts 0, 2, 2, so an empty bucket shares the start of the next one.
    for (uint32_t& slot : buckets_) {
      const uint32_t count = slot;
      slot = start;
      start += count;
    }
    for (const FsgEntry& e : entries_) typeMask_ |= FsgTypeMaskBits(e.type, e.pos2);
  }
  const auto n = static_cast<int32_t>(entries_.size());
  descriptor_ = FsgTableDescriptor{};
  descriptor_.buckets = buckets_.data();
  descriptor_.bucketCount = kFsgBucketCount;
  if (n > 0) {
    descriptor_.entries = entries_.data();
    descriptor_.entryCount = n;
    descriptor_.signIds = signIds_.data();
    descriptor_.signIdCount = n;
  }
  descriptor_.typeMask = typeMask_;
  descriptor_.date = date_;
  descriptor_.build = static_cast<int16_t>(build_);
  finalised_ = true;
  return S_OK;
}

HRESULT ZFsgBuilder::Write(IZQFile* stream, IZFsgReader** image) {
  const HRESULT hr = Finalize();
  if (FAILED(hr)) return hr;
  // A second Finalize changes nothing, so a SetVersion made after the first reaches the file only
  // through these two assignments.
  descriptor_.date = date_;
  descriptor_.build = static_cast<int16_t>(build_);
  return WriteFsgFile(stream, descriptor_, image);
}
