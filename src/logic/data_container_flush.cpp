// FlushDataToDB: the pending data goes to the logic databases. It is swapped out under the locks
// and written without them; what could not be written goes back for the next flush.
#include "logic/data_container_impl.h"
#include "platform/logger.h"

namespace {

template <typename T>
void PutBack(std::mutex& lock, std::vector<T>& pending, std::vector<T>& left) {
  if (left.empty()) return;
  std::lock_guard guard(lock);
  // The older entries go first.
  left.insert(left.end(), pending.begin(), pending.end());
  pending.swap(left);
  left.clear();
}

}  // namespace

HRESULT ZQBWDataContainerImpl::FlushDataToDB() {
  return GuardCall("ZQBWDataContainerImpl::FlushDataToDB", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    if (!databases_.InitDB(true)) {
      LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDataContainerImpl::[FlushDataToDB] DB not Avaliable");
      return E_FAIL;
    }
    UpdateChannelInfo(false);

    RecordLists files, md5s;
    std::vector<WhiteSignRecord> whiteSigns;
    std::vector<ZQSSignRecord> zqsWhiteSigns;
    std::vector<uint32_t> signIds;
    {
      std::lock_guard guard(itemLock_);
      files.swap(pendingFiles_);
      md5s.swap(pendingMd5s_);
      whiteSigns.swap(pendingWhiteSigns_);
      zqsWhiteSigns.swap(pendingZqsWhiteSigns_);
    }
    {
      std::lock_guard guard(signIdLock_);
      signIds.swap(pendingSignIds_);
    }

    bool stopped = false;
    SaveFileLists(files, stopped);
    SaveMd5Lists(md5s, stopped);
    databases_.SaveSignIds(signIds);
    databases_.SaveWhiteSignInfo(whiteSigns);
    databases_.SaveZQSWhiteSignInfo(zqsWhiteSigns);

    // A vector is emptied only by a committed save: whatever is left, the databases did not take,
    // and it waits for the next flush instead of being lost.
    PutBack(signIdLock_, pendingSignIds_, signIds);
    PutBack(itemLock_, pendingWhiteSigns_, whiteSigns);
    PutBack(itemLock_, pendingZqsWhiteSigns_, zqsWhiteSigns);
    ReturnLists(md5s, pendingMd5s_);
    if (stop_) ReturnLists(files, pendingFiles_);
    return S_OK;
  });
}

void ZQBWDataContainerImpl::SaveFileLists(RecordLists& taken, bool& stopped) {
  for (auto& [channel, records] : taken) {
    if (stopped || records.empty()) continue;
    if (!blackSeen_ && HoldsUploads(channel)) {
      LogPrint(GetLogger(), LOG_NORMAL, "ZQBWDataContainerImpl::FlushDataToDB",
               "Find Virus And Upload Sample, Now Don't Save To Upload List, Channel:%s", WideToUtf8(channel).c_str());
      std::lock_guard guard(itemLock_);
      UploadRecordList& pending = pendingFiles_[channel];
      records.splice(records.end(), pending);
      pending.swap(records);
      continue;
    }
    databases_.ExcuteSaveData(records, channel.c_str());
    RecordSaveFailed(records, channel);
    if (stop_ && !records.empty()) stopped = true;
  }
}

void ZQBWDataContainerImpl::SaveMd5Lists(RecordLists& taken, bool& stopped) {
  for (auto& [channel, records] : taken) {
    if (stopped || records.empty()) continue;
    databases_.ExcuteSaveMd5Data(records, channel.c_str());
    if (stop_ && !records.empty()) stopped = true;
  }
}

void ZQBWDataContainerImpl::RecordSaveFailed(UploadRecordList& records, const std::u16string& channel) {
  for (auto it = records.begin(); it != records.end();) {
    LogPrintW(GetLogger(), LOG_NORMAL, "ZQBWDataContainerImpl::RecordSaveFailed",
              u"Save File Upload List, FileName: %ls, RealName: %ls, SaveStatus: %u", it->filename.c_str(),
              it->realname.c_str(), it->status);
    if (stop_) {
      ++it;
      continue;
    }
    // A record the databases did not keep is done with: its sample copy goes with it.
    if (it->status == kUploadNotSaved || it->status == kUploadDrop) it->done = 1;
    it = records.erase(it);
  }
}

void ZQBWDataContainerImpl::ReturnLists(RecordLists& taken, RecordLists& pending) {
  std::lock_guard guard(itemLock_);
  for (auto& [channel, records] : taken) {
    if (records.empty()) continue;
    UploadRecordList& waiting = pending[channel];
    // The taken records are older than anything added meanwhile.
    records.splice(records.end(), waiting);
    waiting.swap(records);
  }
}
