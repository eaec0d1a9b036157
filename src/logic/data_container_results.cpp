// AddQueryResults: what each cloud answer changes at once (result cache, sign library) and what
// it leaves for the logic databases (sign ids, dynamic white signs, the MD5 and upload lists).
#include <cstring>

#include "cloud/net_result_extra.h"
#include "cloud/zqfile_open.h"
#include "logic/data_container_impl.h"
#include "logic/sample_files.h"
#include "platform/clock.h"
#include "platform/logger.h"

namespace {

constexpr char kTag[] = "ZQBWDataContainerImpl";

LocalResultRecord SignRecordOf(const NetDetectResult& r) {
  // Value-initialised, so fields not assigned below are zero. Note that pos1 is filled from
  // fileTypeCode.
  LocalResultRecord record{};
  record.signId = r.signId;
  record.pos1 = r.fileTypeCode;
  record.pos2 = r.pos2;
  record.value1 = r.value1;
  record.value2 = r.value2;
  return record;
}

std::u16string DisplayNameOf(const NetDetectFileItem* item) {
  return item && item->displayName ? std::u16string(item->displayName) : std::u16string();
}

}  // namespace

HRESULT ZQBWDataContainerImpl::AddQueryResults(NetDetectData** items, uint32_t count, uint8_t fullStageFollows,
                                               const WCHAR* channel, IZQfileCreator* creator) {
  return GuardCall("ZQBWDataContainerImpl::AddQueryResults", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    if (!items || !channel) return E_POINTER;
    // The context keeps a reference to this string, so it has to live until the loop is done.
    const std::u16string channelName(channel);
    // Computed once, so all rows of one call share the same status and time even if the channel
    // settings change meanwhile. A null creator falls back to the one made in Init.
    const QueryContext context{channelName, NewRowStatus(channelName), fullStageFollows != 0,
                               creator ? creator : fileCreator_.get(), GetUnixTime()};
    CallItems collected;
    for (uint32_t i = 0; i < count; ++i) {
      NetDetectData* item = items[i];
      // Incomplete items and those with a result code of 0 or less are skipped without failing the
      // call.
      if (!item || !item->item || !item->result || item->result->resultCode <= 0) continue;
      // Must run first: it can turn an unknown status into white, and the steps below act on the
      // changed status.
      ApplySignIdRule(*item, collected);
      RouteResult(*item, context.now);
      // A true return means the item is finished, as with a file queued for a later full query,
      // and the upload rule is skipped.
      if (!AddToMd5List(*item, context, collected)) UpdateUploadFileList(*item, context, collected);
    }
    AppendSignIds(collected.signIds);
    bool wake;
    {
      // The whole batch is added under one lock instead of one per item. Opening and copying files
      // happened in the loop, before the lock was taken.
      std::lock_guard guard(itemLock_);
      UploadRecordList& files = pendingFiles_[channelName];
      files.splice(files.end(), collected.files);
      UploadRecordList& md5s = pendingMd5s_[channelName];
      md5s.splice(md5s.end(), collected.md5s);
      pendingWhiteSigns_.insert(pendingWhiteSigns_.end(), collected.whiteSigns.begin(), collected.whiteSigns.end());
      // Also true for entries left by an earlier flush. New MD5 rows alone wake nobody and wait
      // for the next flush.
      wake = !files.empty() || !pendingWhiteSigns_.empty();
    }
    if (wake) WakeLogic();
    return S_OK;
  });
}

void ZQBWDataContainerImpl::ApplySignIdRule(NetDetectData& item, CallItems& out) {
  NetDetectResult& r = *item.result;
  if (r.signId != 0 && r.status == kNetStatusWhite) {
    // The log switch governs only the sign id; the white sign itself is queued either way.
    if (config_->IsUpSignLogEnabled()) out.signIds.push_back(r.signId);
    out.whiteSigns.push_back(WhiteSignRecord{r.signId, r.fileTypeCode, r.pos2, r.value1, r.value2});
  } else if (r.signId != 0 && r.status == kNetStatusBlack) {
    if (config_->IsUpBlackLogEnabled()) out.signIds.push_back(r.signId);
  } else if (r.signId == kTimedWhiteSignId && r.status == kNetStatusUnknown && item.queryType != kQueryTypeSignOnly &&
             config_->GetTmpWSignValidTime() != 0) {
    // Every later reader of the result, the caller's callback included, sees the file white.
    r.status = kNetStatusWhite;
  }
}

void ZQBWDataContainerImpl::RouteResult(NetDetectData& item, int64_t now) {
  const NetDetectResult& r = *item.result;
  const FileDetectedInfo* info = item.FileRecord();
  // Without a file record there is no MD5 to cache under, but the sign rules below still apply.
  const uint8_t* md5 = info ? info->md5 : nullptr;
  const uint32_t fileKind = info ? static_cast<uint32_t>(info->fileKind) : static_cast<uint32_t>(-1);
  // A sign-only unknown matches no branch and is not cached: the file's content has not been asked
  // about yet.
  if (r.status == kNetStatusUnknown && item.queryType != kQueryTypeSignOnly) {
    if (md5) resultCache_->SetCachedResult(md5, now, fileKind, ZQBW_RESULT_KIND_GRAY);
  } else if (r.status == kNetStatusWhite) {
    // A white answer without a sign id is cached as white, with the white validity.
    if (r.signId == 0 && md5) resultCache_->SetCachedResult(md5, now, fileKind, ZQBW_RESULT_KIND_WHITE);
    resultCache_->SetAppType(r.signId, r.appType, now);
    const LocalResultRecord record = SignRecordOf(r);
    signLibrary_->AddLocalResult(kLocalResultWhite, &record, nullptr);
  } else if (r.status == kNetStatusBlack) {
    // Lets held channels through at the next flush, even if this answer has no sign id.
    blackSeen_ = true;
    const LocalResultRecord record = SignRecordOf(r);
    // The local string keeps the name alive and null-terminated during the call; a missing name is
    // passed as null rather than as an empty string.
    const std::string virusName(ExtraVirusName(r.extra));
    signLibrary_->AddLocalResult(kLocalResultBlack, &record, virusName.empty() ? nullptr : virusName.c_str());
    resultCache_->SetAppType(r.signId, r.appType, now);
  }
}

ZRefPtr<IZQFile> ZQBWDataContainerImpl::OpenItemFile(const NetDetectFileItem* item, IZQfileCreator* creator) {
  // The call's creator is tried first, and the creators registered with the host only when it
  // gives no file.
  ZRefPtr<IZQFile> file = DoGetZQFile(item, creator, false);
  if (!file) file = FindFileByCreators(item, callbacks_.get());
  return file;
}

WString ZQBWDataContainerImpl::MakeSampleCopy(const NetDetectFileItem* item, IZQfileCreator* creator) {
  const ZRefPtr<IZQFile> file = OpenItemFile(item, creator);
  // An empty path covers both a file that cannot be opened and a copy that fails, so callers need
  // a single test.
  return file ? CopyToScrambledTemp(file.get(), sampleFolder_) : WString();
}

bool ZQBWDataContainerImpl::AddToMd5List(NetDetectData& item, const QueryContext& context, CallItems& out) {
  const NetDetectResult& r = *item.result;
  const NetDetectFileItem* fileItem = item.item;
  if (item.queryType == kQueryTypeSignOnly) {
    // A sign-only answer that knew nothing, with no full query following now: the file is queued
    // for a later full query.
    if (r.status != kNetStatusUnknown || context.fullStageFollows) return false;
    // When space is low, an item that asks for a private copy falls through to the other branch
    // and is queued by its own path.
    if ((fileItem->flags & kNetItemFlagPrivateCopy) && !spaceLow_) {
      const WString copy = MakeSampleCopy(fileItem, context.creator);
      // Nothing is queued when the copy fails, yet the item counts as handled.
      if (copy.empty()) return true;
      UploadRecord record(copy, DisplayNameOf(fileItem), context.now, kUploadWaiting, kUploadFileScrambledCopy);
      record.ComputeKey();
      out.md5s.push_back(std::move(record));
    } else {
      UploadRecord record(GetFileObjectPath(fileItem), DisplayNameOf(fileItem), context.now, kUploadWaiting, 0);
      record.ComputeKey();
      out.md5s.push_back(std::move(record));
    }
    return true;
  }
  // A full answer: its content counts as answered, which also drops a queued row of the file.
  UploadRecord record(GetFileObjectPath(fileItem), DisplayNameOf(fileItem), context.now, kUploadDone, 0);
  // Keep this before ComputeKey, which works on the record as it stands when called.
  if (const FileDetectedInfo* info = item.FileRecord()) record.SetMd5(info->md5);
  record.ComputeKey();
  out.md5s.push_back(std::move(record));
  // The upload rule still has to look at a fully answered item.
  return false;
}

void ZQBWDataContainerImpl::UpdateUploadFileList(NetDetectData& item, const QueryContext& context, CallItems& out) {
  const NetDetectResult& r = *item.result;
  const NetDetectFileItem* fileItem = item.item;
  const std::string_view ticket = ExtraTicket(r.extra);
  // A file is queued only after a full query whose answer both asks for the upload and carries a
  // ticket. An answer with the flag but an empty ticket ends here.
  if (item.queryType == kQueryTypeSignOnly || !(r.flags & kNetResultFlagUpload) || ticket.empty()) {
    LogPrint(GetLogger(), LOG_NORMAL, "ZQBWDataContainerImpl::UpdateUploadFileList",
             "No Upload File, RealName: %s, QueryType: %u, UploadAction: %u, Status: %u",
             fileItem->displayName ? WideToUtf8(fileItem->displayName).c_str() : "NULL", item.queryType, r.flags,
             r.status);
    return;
  }
  // A forced query needs a permit even on a channel with automatic upload; other queries take the
  // channel's status.
  const uint32_t status = item.queryType == kQueryTypeForcedBit6 ? kUploadNeedsPermit : context.newRowStatus;
  const FileDetectedInfo* info = item.FileRecord();
  const uint32_t fileSize = info ? info->fileSize : 0;
  WString path;
  uint32_t filetype = 0;
  // Black files and items that ask for it are queued as a private copy, so the later upload does
  // not depend on the original still being in place.
  if (r.status == kNetStatusBlack || (fileItem->flags & kNetItemFlagPrivateCopy)) {
    // Unlike the MD5 list, there is no fallback to the original path: with low space the file is
    // not queued at all.
    if (spaceLow_) {
      LogPrint(GetLogger(), LOG_WARNING, kTag, "[UpdateUploadFileList] sample folder full, not queued");
      return;
    }
    path = MakeSampleCopy(fileItem, context.creator);
    if (path.empty()) {
      LogPrint(GetLogger(), LOG_WARNING, kTag, "[UpdateUploadFileList] no private copy, not queued");
      return;
    }
    // Marks the path as a scrambled copy; a row that points at the original keeps 0.
    filetype = kUploadFileScrambledCopy;
  } else {
    path = GetFileObjectPath(fileItem);
  }
  UploadRecord record(path, DisplayNameOf(fileItem), context.now, status, filetype);
  if (info) record.SetMd5(info->md5);
  record.ticket = ticket;
  // An unknown size is passed as 0, so the limit is then the one configured for size 0.
  record.maxCount = config_->GetMaxUploadCount(fileSize);
  out.files.push_back(std::move(record));
}
