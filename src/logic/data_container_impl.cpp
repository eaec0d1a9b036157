/*
 * Carries the container from Init to UnInit and holds what detectors report in between. Init
 * gathers the components, opens the databases and loads the stored channels; the Add calls then
 * queue sign ids and sign records under their locks and wake the logic process when there is
 * something to write. UnInit flushes one last time, drops what is still pending and releases
 * everything, so a later Init starts afresh. The Add calls and the database pass-throughs answer
 * E_FAIL until Init has succeeded.
 */
#include "logic/data_container_impl.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "com/object_factory.h"
#include "logic/sample_files.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/logger.h"
#include "storage/sign_db_readers.h"
#include "zqbw/izqbw_component_site.h"

namespace {

constexpr char kTag[] = "ZQBWDataContainerImpl";

template <typename T>
void AppendAll(std::vector<T>& to, std::vector<T>& from) {
  // Appending at the end keeps the order of arrival. The source is emptied, so the caller must not
  // count on its contents afterwards.
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

}  // namespace

// Covers a container released without UnInit: nothing is flushed here, the pending records are
// marked done and the databases are closed.
ZQBWDataContainerImpl::~ZQBWDataContainerImpl() {
  DropPending();
  databases_.Close();
}

HRESULT ZQBWDataContainerImpl::QueryInterface(REFIID iid, void** out) {
  return GuardCall("ZQBWDataContainerImpl::QueryInterface", [&] {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWDataContainer, this}});
  });
}

// --- Life cycle ------------------------------------------------------------------------------

HRESULT ZQBWDataContainerImpl::Init(IZQBWComponentSite* site) {
  return GuardCall("ZQBWDataContainerImpl::Init", [&]() -> HRESULT {
    // Keeps Init and UnInit from overlapping. A repeated Init returns S_FALSE and keeps the
    // components of the first one; that test comes before the site check, so even a null site
    // gives S_FALSE then.
    std::lock_guard guard(lifecycleLock_);
    if (inited_) return S_FALSE;
    if (!site) return E_INVALIDARG;
    // Each required step runs only while hr is still a success, so hr ends up holding the first
    // failure and the later steps are skipped. SetParams reads config_ and therefore has to come
    // after it.
    HRESULT hr = CreateHelperObject(IID_IZQfileCreator, fileCreator_.put_void());
    if (SUCCEEDED(hr)) hr = site->GetComponent(IID_IZQbwdtCfg, config_.put_void());
    if (SUCCEEDED(hr)) hr = site->GetComponent(IID_IZQBWResultCache, resultCache_.put_void());
    if (SUCCEEDED(hr)) hr = site->GetComponent(IID_IZQBWSignLibrary, signLibrary_.put_void());
    // Built later or not at all: without them there is no wake-up and no ZQS cache entry.
    if (SUCCEEDED(hr)) site->GetComponent(IID_IZQSSignFileManager, zqsSignFiles_.put_void());
    if (SUCCEEDED(hr)) site->GetComponent(IID_IZQBWLogicProcess, logicProcess_.put_void());
    if (SUCCEEDED(hr)) hr = site->GetComponent(IID_IZQBWGlobalCallbackSet, callbacks_.put_void());
    if (SUCCEEDED(hr))
      hr = databases_.SetParams(config_->GetUpFileValidTime(), config_->GetUpMd5ValidTime(),
                                config_->GetFileUploadDbFile(), config_->GetBaseDbFile());
    // Databases that cannot be opened now (locked, a full disk, a foreign file) do not stop
    // detection: results wait in memory and every flush tries to open them again.
    if (hr == ZQBW_E_LOGIC_DB_UNAVAILABLE) {
      LogPrint(GetLogger(), LOG_ERROR, kTag, "[Init] logic databases not available, results wait in memory");
      hr = S_OK;
    }
    if (FAILED(hr)) {
      LogPrint(GetLogger(), LOG_ERROR, kTag, "[Init] failed: %x", static_cast<unsigned>(hr));
      // Undoes a partial start. inited_ is still false here, so a later Init can go through the
      // whole sequence again.
      databases_.Close();
      ReleaseComponents();
      return hr;
    }
    // Must be set before CleanUp below, which returns at once when the folder name is empty.
    sampleFolder_ = WideFrom(config_->GetTempDir());
    // UnInit leaves stop_ set. It is cleared before inited_ lets a flush through, because a flush
    // that saw the old value would keep its file records instead of finishing with them.
    stop_ = false;
    inited_ = true;
    // Loads the stored channels before results arrive; until a channel is in the map, NewRowStatus
    // gives its samples kUploadNeedsPermit.
    UpdateChannelInfo(false);
    CleanUp();
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::UnInit() {
  return GuardCall("ZQBWDataContainerImpl::UnInit", [&]() -> HRESULT {
    if (!inited_) return S_FALSE;
    // An earlier Stop would make the last flush hand its file records back instead of finishing
    // with them. The flush must also run while inited_ is true, since it refuses otherwise.
    stop_ = false;
    FlushDataToDB();
    databases_.ResetFalseSignTime();
    stop_ = true;
    std::lock_guard guard(lifecycleLock_);
    // Takes what the last flush left behind: everything if the databases could not be opened,
    // lists a save did not empty, and files of held channels when no black result was seen. These
    // records are lost.
    DropPending();
    {
      std::lock_guard channels(channelLock_);
      channels_.clear();
      // Without this the next Init would skip the load in UpdateChannelInfo and run with the empty
      // map.
      channelsLoaded_ = false;
    }
    inited_ = false;
    blackSeen_ = false;
    databases_.Close();
    ReleaseComponents();
    sampleFolder_.clear();
    return S_OK;
  });
}

// Releases in the reverse order of Init. Init also calls this after failing halfway, when some of
// the pointers were never filled.
void ZQBWDataContainerImpl::ReleaseComponents() {
  callbacks_.reset();
  logicProcess_.reset();
  zqsSignFiles_.reset();
  signLibrary_.reset();
  resultCache_.reset();
  config_.reset();
  fileCreator_.reset();
}

void ZQBWDataContainerImpl::DropPending() {
  // Declared outside the locked blocks, so the records are marked and destroyed after the locks
  // are released, and detectors do not wait for that work.
  RecordLists files, md5s;
  {
    std::lock_guard guard(itemLock_);
    files.swap(pendingFiles_);
    md5s.swap(pendingMd5s_);
    pendingWhiteSigns_.clear();
    pendingZqsWhiteSigns_.clear();
  }
  {
    std::lock_guard guard(signIdLock_);
    pendingSignIds_.clear();
  }
  for (RecordLists* lists : {&files, &md5s}) {
    for (auto& [channel, records] : *lists) {
      for (UploadRecord& record : records) record.done = 1;
    }
  }
}

HRESULT ZQBWDataContainerImpl::Stop() {
  // Only raises the flag and waits for nothing. A running flush notices it after the channel it is
  // saving: if that channel still has records, the remaining channels are skipped and their
  // records go back to the pending lists.
  stop_ = true;
  return S_OK;
}

HRESULT ZQBWDataContainerImpl::Reserved() { return S_OK; }

void ZQBWDataContainerImpl::WakeLogic() {
  // Without a logic process the wake-up is dropped, but the queued data stays for the next flush.
  if (logicProcess_) logicProcess_->ForceWork();
}

// --- Channels ---------------------------------------------------------------------------------

HRESULT ZQBWDataContainerImpl::SetChannelInfo(const WCHAR* channel, const WCHAR* key, uint8_t autoUpload,
                                              uint8_t hold) {
  return GuardCall("ZQBWDataContainerImpl::SetChannelInfo", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    if (!channel || !key) return E_POINTER;
    bool changed = false;
    {
      std::lock_guard guard(channelLock_);
      const auto known = channels_.find(channel);
      // A call that differs only in hold updates the entry without setting changed or waking
      // anyone; the flush reads hold from memory. For example, the same key and autoUpload with
      // hold going from 0 to 1 takes this branch, while a new key takes the other.
      if (known != channels_.end() && known->second.key == key && known->second.autoUpload == autoUpload) {
        known->second.hold = hold;
      } else {
        ChannelInfo& info = channels_[channel];
        info.key = key;
        info.autoUpload = autoUpload;
        info.hold = hold;
        info.changed = 1;
        changed = true;
      }
    }
    // Sent after the lock is released: channelLock_ is not recursive and would block a call that
    // came back into the container from here.
    if (changed) WakeLogic();
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::GetChannelMap(ZQBWChannelMap* out) {
  return GuardCall("ZQBWDataContainerImpl::GetChannelMap", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    if (!out) return E_POINTER;
    std::lock_guard guard(channelLock_);
    // Both answers pass SUCCEEDED: 0 means no channels and leaves *out untouched, 1 means the map
    // was copied. Callers have to compare the value itself.
    if (channels_.empty()) return 0;
    *out = channels_;
    return 1;
  });
}

HRESULT ZQBWDataContainerImpl::UpdateChannelInfo(bool reload) {
  return GuardCall("ZQBWDataContainerImpl::UpdateChannelInfo", [&]() -> HRESULT {
    std::lock_guard guard(channelLock_);
    // Changes made in memory are saved before the map is read back, and the lock spans both steps
    // so that no change slips in between. A failed save returns 0, which is also S_OK, and skips
    // the read. A failed read leaves channelsLoaded_ false, so the next call tries again.
    if (FAILED(databases_.SaveChannelInfo(channels_))) return 0;
    if (!channelsLoaded_ || reload) channelsLoaded_ = databases_.GetAllChannelInfo(channels_);
    LogPrint(GetLogger(), LOG_NORMAL, nullptr, "ZQBWDataContainerImpl::[UpdateChannelInfo] Channel Size %u",
             static_cast<unsigned>(channels_.size()));
    return 1;
  });
}

uint32_t ZQBWDataContainerImpl::NewRowStatus(const std::u16string& channel) {
  std::lock_guard guard(channelLock_);
  const auto it = channels_.find(channel);
  // A channel its host never declared has never allowed automatic upload: its samples wait for a
  // permission.
  if (it == channels_.end()) return kUploadNeedsPermit;
  return it->second.autoUpload ? kUploadWaiting : kUploadNeedsPermit;
}

bool ZQBWDataContainerImpl::HoldsUploads(const std::u16string& channel) {
  std::lock_guard guard(channelLock_);
  const auto it = channels_.find(channel);
  // An unknown channel is not held. A held one keeps its files in memory during flushes until
  // blackSeen_ is set.
  return it != channels_.end() && it->second.hold;
}

// --- Sign ids and signs -------------------------------------------------------------------------

void ZQBWDataContainerImpl::AppendSignIds(std::vector<uint32_t>& ids) {
  if (ids.empty()) return;
  std::lock_guard guard(signIdLock_);
  // Leaves the caller's vector empty.
  AppendAll(pendingSignIds_, ids);
}

HRESULT ZQBWDataContainerImpl::AddLocalResult(LocalDetectRequest* request) {
  return GuardCall("ZQBWDataContainerImpl::AddLocalResult", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    if (!request || !request->result) return E_POINTER;
    const LocalDetectResult& result = *request->result;
    // Other results are accepted with S_OK and leave no trace here: not white, no sign id, or sign
    // logging switched off.
    if (result.status == kLocalWhite && result.signId != 0 && config_->IsUpSignLogEnabled()) {
      std::vector<uint32_t> ids{result.signId};
      AppendSignIds(ids);
    }
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::AddBlackSignId(uint32_t signId) {
  return GuardCall("ZQBWDataContainerImpl::AddBlackSignId", [&]() -> HRESULT {
    if (!inited_) return E_FAIL;
    // Returns before blackSeen_ is touched, so a zero id does not release held uploads.
    if (signId == 0) return S_OK;
    if (config_->IsUpBlackLogEnabled()) {
      std::vector<uint32_t> ids{signId};
      AppendSignIds(ids);
    }
    // Set even when black logging is off, because SaveFileLists uses it to let held channels
    // through.
    blackSeen_ = true;
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::AddZQSResult(const uint8_t* sign, const ZQSResult* result) {
  return GuardCall("ZQBWDataContainerImpl::AddZQSResult", [&]() -> HRESULT {
    if (!inited_ || !sign || !result) return E_FAIL;
    // A failed answer is ignored with S_OK; a result code of 0 still counts as an answer.
    if (result->resultCode < 0) return S_OK;
    // The white bit is tested first, so a level with both bits set is queued as a white sign and
    // does not reach the result cache.
    if (result->level & kZqsLevelWhiteBit) {
      ZQSSignRecord record{};
      // The caller must supply at least sizeof record.sign readable bytes.
      std::memcpy(record.sign, sign, sizeof record.sign);
      record.signId = result->signId;
      record.level = result->level;
      {
        std::lock_guard guard(itemLock_);
        pendingZqsWhiteSigns_.push_back(record);
      }
      if (zqsSignFiles_) zqsSignFiles_->AddDetectResult(sign, result->level, result->signId);
    } else if (result->level & kZqsLevelCachedBit) {
      resultCache_->SetZQSLevel(sign, result->level, GetUnixTime());
    }
    bool pending;
    {
      std::lock_guard guard(itemLock_);
      // Looks at the whole queue, not just this result. If a failed flush put two signs back, a
      // result that only touched the cache still wakes the logic process for them.
      pending = !pendingZqsWhiteSigns_.empty();
    }
    if (pending) WakeLogic();
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::GetPendingWhiteSigns(PendingWhiteSignBuffer* out) {
  return GuardCall("ZQBWDataContainerImpl::GetPendingWhiteSigns", [&]() -> HRESULT {
    if (!inited_ || !out) return E_FAIL;
    std::lock_guard guard(itemLock_);
    // An empty queue is reported as E_FAIL, so a successful call has a count of at least 1.
    if (pendingWhiteSigns_.empty()) return E_FAIL;
    // The caller gets a copy and the queue keeps its entries. The block comes from calloc and has
    // to be returned through FreeBuffer, which uses the matching free.
    auto* signs = static_cast<PendingWhiteSign*>(std::calloc(pendingWhiteSigns_.size(), sizeof(PendingWhiteSign)));
    if (!signs) return E_OUTOFMEMORY;
    for (size_t i = 0; i < pendingWhiteSigns_.size(); ++i) {
      const WhiteSignRecord& from = pendingWhiteSigns_[i];
      signs[i].signId = from.signId;
      signs[i].pos1 = from.pos1;
      signs[i].pos2 = from.pos2;
      signs[i].value1 = from.value1;
      signs[i].value2 = from.value2;
    }
    out->signs = signs;
    out->count = static_cast<uint32_t>(pendingWhiteSigns_.size());
    return S_OK;
  });
}

HRESULT ZQBWDataContainerImpl::FreeBuffer(PendingWhiteSignBuffer* buffer) {
  // Clearing the count makes a second call harmless. A caller must set count to 0 before asking
  // for signs, because a failed GetPendingWhiteSigns leaves the buffer as it was.
  if (buffer && buffer->count != 0) {
    std::free(buffer->signs);
    buffer->signs = nullptr;
    buffer->count = 0;
  }
  return S_OK;
}

// --- The sample folder ------------------------------------------------------------------------

HRESULT ZQBWDataContainerImpl::CleanUp() {
  return GuardCall("ZQBWDataContainerImpl::CleanUp", [&]() -> HRESULT {
    if (sampleFolder_.empty() || !config_) return S_OK;
    const SampleFolderUsage usage = CleanSampleFolder(sampleFolder_, GetUnixTime());
    const uint64_t limitMiB = config_->GetMaxTmpDir();
    bool low = false;
    // Space is low only if the folder is over the limit and the volume has less than the limit
    // free. With a limit of 500 MiB, 600 kept and 300 free is low, while 600 kept and 2000 free is
    // not. The shift rounds down to whole MiB, so 500.9 kept is not yet over.
    if ((usage.bytesKept >> 20) > limitMiB) {
      const auto freeBytes = FreeBytesOnVolume(sampleFolder_);
      // When the free space cannot be read, low stays false and copying goes on.
      low = freeBytes && (*freeBytes >> 20) < limitMiB;
    }
    // Stays in force until the next CleanUp; the result rules read it before making sample copies.
    spaceLow_ = low;
    return S_OK;
  });
}

// --- Pass-throughs to the logic databases ----------------------------------------------------

#define ZQBW_DATABASE_CALL(name, call)                         \
  GuardCall("ZQBWDataContainerImpl::" name, [&]() -> HRESULT { \
    if (!inited_) return E_FAIL;                               \
    return databases_.call;                                    \
  })

HRESULT ZQBWDataContainerImpl::UpdateBasicData(int64_t* lastUploadLogTime, uint32_t* uploadLogMask) {
  // Checked here because the call below dereferences both pointers. An uninitialised container
  // still answers E_FAIL first, as in the other pass-throughs.
  if (!lastUploadLogTime || !uploadLogMask) return inited_ ? E_POINTER : E_FAIL;
  return ZQBW_DATABASE_CALL("UpdateBasicData", UpdateBasicData(*lastUploadLogTime, *uploadLogMask));
}
HRESULT ZQBWDataContainerImpl::GetSignIds(bool white, std::vector<uint32_t>* ids) {
  return ZQBW_DATABASE_CALL("GetSignIds", GetSignIds(white, ids));
}
HRESULT ZQBWDataContainerImpl::GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack) {
  return ZQBW_DATABASE_CALL("GetSignUploadTimes", GetSignUploadTimes(lastWhite, lastBlack));
}
HRESULT ZQBWDataContainerImpl::ClearSignIds(bool white) {
  return ZQBW_DATABASE_CALL("ClearSignIds", ClearSignIds(white));
}
HRESULT ZQBWDataContainerImpl::GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask) {
  return ZQBW_DATABASE_CALL("GetBasicData", GetBasicData(installTime, lastUploadLogTime, uploadLogMask));
}
HRESULT ZQBWDataContainerImpl::GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime) {
  return ZQBW_DATABASE_CALL("GetFalseSignInfo", GetFalseSignInfo(falseVersion, lastFalseTime));
}
HRESULT ZQBWDataContainerImpl::SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime) {
  return ZQBW_DATABASE_CALL("SetFalseSignInfo", SetFalseSignInfo(falseVersion, lastFalseTime));
}
HRESULT ZQBWDataContainerImpl::GetTodayUploaded(int64_t* bytes) {
  return ZQBW_DATABASE_CALL("GetTodayUploaded", GetTodayUploaded(bytes));
}
HRESULT ZQBWDataContainerImpl::AddUploaded(int64_t bytes) {
  return ZQBW_DATABASE_CALL("AddUploaded", AddUploaded(bytes));
}
HRESULT ZQBWDataContainerImpl::GetZqgVersion(uint32_t* version) {
  return ZQBW_DATABASE_CALL("GetZqgVersion", GetZqgVersion(version));
}
HRESULT ZQBWDataContainerImpl::SetZqgVersion(uint32_t version) {
  return ZQBW_DATABASE_CALL("SetZqgVersion", SetZqgVersion(version));
}
HRESULT ZQBWDataContainerImpl::GetAtVersion(uint32_t* version) {
  return ZQBW_DATABASE_CALL("GetAtVersion", GetAtVersion(version));
}
HRESULT ZQBWDataContainerImpl::SetAtVersion(uint32_t version) {
  return ZQBW_DATABASE_CALL("SetAtVersion", SetAtVersion(version));
}

#undef ZQBW_DATABASE_CALL

// The upload sources come with the logic uploader; until it is built there is nothing to hand out.
HRESULT ZQBWDataContainerImpl::CreateUploadSource(bool, IZQBWUploadSource** out) {
  // Cleared on either outcome, so the caller does not keep a stale pointer.
  if (out) *out = nullptr;
  return inited_ ? E_NOTIMPL : E_FAIL;
}

HRESULT ZQBWDataContainerImpl::HandOutSignReader(const char* where, SignReaderCreator create, IZQBWSignDbReader** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // *out is already null at this point, so a refusal or an exception in create leaves it null.
  return GuardCall(where, [&]() -> HRESULT {
    // The reader receives the address of the container's own databases_ member, so the container
    // must outlive any use of it.
    if (!inited_) return E_FAIL;
    *out = create(&databases_);
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}
HRESULT ZQBWDataContainerImpl::CreateWhiteSignReader(IZQBWSignDbReader** out) {
  return HandOutSignReader("ZQBWDataContainerImpl::CreateWhiteSignReader", &CreateWhiteSignDbReader, out);
}
HRESULT ZQBWDataContainerImpl::CreateZQSWhiteSignReader(IZQBWSignDbReader** out) {
  return HandOutSignReader("ZQBWDataContainerImpl::CreateZQSWhiteSignReader", &CreateZQSWhiteSignDbReader, out);
}
