// The configuration as a tool command sees it: the engine's own configuration, with the endpoints
// given on the command line in place of its query and upload URLs and backup lists. Without the
// engine's configuration every other slot answers the configuration's default or nothing.
#pragma once

#include <string>
#include <vector>

#include "common/backup_url_list.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbwdt_cfg.h"

// Lays command-line endpoints over an optional inner configuration. Five slots, the query and
// upload URLs, their two backup lists and the sign upload URL, look at an override first; the
// others forward straight to the inner object or give a fixed fallback. Each override is decided
// on its own, so a query URL from the command line can be used together with the inner
// configuration's backup list.
class ZToolConfig final : public IZQbwdtCfg {
 public:
  // inner may be NULL.
  explicit ZToolConfig(IZQbwdtCfg* inner) : inner_(inner) {}

  // An empty URL counts as no override, so this cannot blank out an endpoint that the inner
  // configuration supplies. Call the setters before handing the object out: GetQueryUrl returns a
  // pointer into this string, and a later call would invalidate it.
  void SetQueryUrl(std::u16string url) { queryUrl_ = std::move(url); }
  // Replaces the whole list; it is not merged with the inner configuration's backups.
  void SetQueryBackups(std::vector<std::u16string> urls) { queryBackups_.Set(std::move(urls)); }
  void SetUploadUrl(std::u16string url) { uploadUrl_ = std::move(url); }
  void SetUploadBackups(std::vector<std::u16string> urls) { uploadBackups_.Set(std::move(urls)); }
  void SetUploadSignUrl(std::u16string url) { uploadSignUrl_ = std::move(url); }

  // Owned by the command: not counted, not deleted by Release.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // A null out is refused before it is written to. After that the pointer is cleared first, so
    // an unknown interface id leaves null behind and not an old value.
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only these two ids are answered, both with the same pointer. No reference is added on
    // success, since the counts below are fixed.
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IZQbwdtCfg)) return E_NOINTERFACE;
    *out = static_cast<IZQbwdtCfg*>(this);
    return S_OK;
  }
  // Constant answers: Release never reports zero and never deletes, so the command must keep the
  // object alive for as long as anyone holds a pointer to it.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Acts on the inner configuration only; the overrides set by the command are not touched. With
  // no inner configuration it reports success, so a caller that checks the result can carry on.
  HRESULT Init(const WCHAR* path) override { return inner_ ? inner_->Init(path) : S_OK; }
  HRESULT UnInit() override { return inner_ ? inner_->UnInit() : S_OK; }
  HRESULT Reserved() override { return inner_ ? inner_->Reserved() : E_NOTIMPL; }
  const WCHAR* GetZqsQueryUrl() override { return inner_ ? inner_->GetZqsQueryUrl() : u""; }
  const WCHAR* GetQueryUrl() override {
    // The order of choice is override, then inner configuration, then the empty string. The inner
    // answer is passed on as it is, even when it is empty.
    return queryUrl_.empty() ? Inner(&IZQbwdtCfg::GetQueryUrl, u"") : queryUrl_.c_str();
  }
  const BackupUrlInfo* GetQueryUrlList() override {
    // A backup list that was given replaces the inner one as a whole. Otherwise InnerList picks
    // the inner list or the unfilled one.
    return queryBackups_.empty() ? InnerList(&IZQbwdtCfg::GetQueryUrlList) : queryBackups_.info();
  }
  const WCHAR* GetUploadFileUrl() override {
    // Same order of choice as GetQueryUrl, on a separate string: overriding the query endpoint
    // does not move uploads.
    return uploadUrl_.empty() ? Inner(&IZQbwdtCfg::GetUploadFileUrl, u"") : uploadUrl_.c_str();
  }
  const BackupUrlInfo* GetUploadFileUrlList() override {
    return uploadBackups_.empty() ? InnerList(&IZQbwdtCfg::GetUploadFileUrlList) : uploadBackups_.info();
  }
  const WCHAR* GetUploadSignUrl() override {
    // Independent of the upload URL too; setting that one leaves this slot with the inner
    // configuration's answer. It has no backup list.
    return uploadSignUrl_.empty() ? Inner(&IZQbwdtCfg::GetUploadSignUrl, u"") : uploadSignUrl_.c_str();
  }
  // From here on a slot without an override forwards its call, and the number after the colon
  // counts only when there is no inner configuration. An inner answer of 0 is passed on and not
  // replaced by the fallback. Here the fallback is 100 * 1024 * 1024.
  uint32_t GetMaxZip() override { return inner_ ? inner_->GetMaxZip() : 0x6400000; }
  uint32_t GetGrayValidTime() override { return inner_ ? inner_->GetGrayValidTime() : 0; }
  uint32_t GetSafeValidTime() override { return inner_ ? inner_->GetSafeValidTime() : 0; }
  uint32_t GetUpSignLogInterval() override { return inner_ ? inner_->GetUpSignLogInterval() : 0; }
  uint32_t GetUpBlackLogInterval() override { return inner_ ? inner_->GetUpBlackLogInterval() : 0; }
  uint32_t GetFalseSignInterval() override { return inner_ ? inner_->GetFalseSignInterval() : 0; }
  uint32_t GetMinDoFalse() override { return inner_ ? inner_->GetMinDoFalse() : 0; }
  uint32_t GetZqsGrayValidTime() override { return inner_ ? inner_->GetZqsGrayValidTime() : 0; }
  uint32_t GetCheckFsgInterval() override { return inner_ ? inner_->GetCheckFsgInterval() : 0; }
  uint32_t GetUpMd5ValidTime() override { return inner_ ? inner_->GetUpMd5ValidTime() : 0; }
  uint32_t GetUpFileValidTime() override { return inner_ ? inner_->GetUpFileValidTime() : 0; }
  uint32_t GetTmpWSignValidTime() override { return inner_ ? inner_->GetTmpWSignValidTime() : 0; }
  uint32_t GetBlackSignValidTime() override { return inner_ ? inner_->GetBlackSignValidTime() : 0; }
  uint32_t GetMaxTmpDir() override { return inner_ ? inner_->GetMaxTmpDir() : 0; }
  // The same number as QueryCommandConfig::kDefaultOnceQuery; keep the two in step if the tool's
  // commands are to agree.
  uint32_t GetOnceQuery() override { return inner_ ? inner_->GetOnceQuery() : 30; }
  uint32_t GetMFFT() override { return inner_ ? inner_->GetMFFT() : 0; }
  // The fallback is 1024 * 1024.
  uint32_t GetLimitFileSize() override { return inner_ ? inner_->GetLimitFileSize() : 0x100000; }
  // The fallback is 40 * 1024, while the slot for small files below falls back on the largest
  // uint32_t value.
  uint32_t GetBigFileSpeed() override { return inner_ ? inner_->GetBigFileSpeed() : 40960; }
  uint32_t GetSmallFileSpeed() override { return inner_ ? inner_->GetSmallFileSpeed() : 0xFFFFFFFF; }
  uint32_t GetMaxUploadSize() override { return inner_ ? inner_->GetMaxUploadSize() : 0; }
  const WCHAR* GetWhiteFsgUrl() override { return inner_ ? inner_->GetWhiteFsgUrl() : u""; }
  const WCHAR* GetWnFsgFile() override { return inner_ ? inner_->GetWnFsgFile() : u""; }
  const WCHAR* GetWbFsgFile() override { return inner_ ? inner_->GetWbFsgFile() : u""; }
  const WCHAR* GetWdFsgFile() override { return inner_ ? inner_->GetWdFsgFile() : u""; }
  const WCHAR* GetWdSsgFile() override { return inner_ ? inner_->GetWdSsgFile() : u""; }
  const WCHAR* GetZqsgCacheFile() override { return inner_ ? inner_->GetZqsgCacheFile() : u""; }
  const WCHAR* GetTempDir() override { return inner_ ? inner_->GetTempDir() : u""; }
  const WCHAR* GetFSignDir() override { return inner_ ? inner_->GetFSignDir() : u""; }
  const WCHAR* GetGwMd5CacheFile() override { return inner_ ? inner_->GetGwMd5CacheFile() : u""; }
  const WCHAR* GetWNameCacheFile() override { return inner_ ? inner_->GetWNameCacheFile() : u""; }
  const WCHAR* GetFalseConfigUrl() override { return inner_ ? inner_->GetFalseConfigUrl() : u""; }
  const WCHAR* GetProxyFfsgUrl() override { return inner_ ? inner_->GetProxyFfsgUrl() : u""; }
  BOOL CheckCanQuery(const WCHAR* channel) override { return inner_ ? inner_->CheckCanQuery(channel) : 0; }
  BOOL CheckUseNameCache(const WCHAR* channel) override { return inner_ ? inner_->CheckUseNameCache(channel) : 0; }
  BOOL CheckLimitUpload(const WCHAR* channel) override { return inner_ ? inner_->CheckLimitUpload(channel) : 0; }
  BOOL IsUpSignLogEnabled() override { return inner_ ? inner_->IsUpSignLogEnabled() : 0; }
  BOOL IsUpBlackLogEnabled() override { return inner_ ? inner_->IsUpBlackLogEnabled() : 0; }
  // Whatever the inner configuration changes here shows through the forwarding slots at once,
  // because nothing is cached in this class. The overrides still win afterwards.
  void UpdateConfigByServer() override {
    if (inner_) inner_->UpdateConfigByServer();
  }
  void ReviseIFRNetStatus() override {
    if (inner_) inner_->ReviseIFRNetStatus();
  }
  void ResetIFRNetStatusTime() override {
    if (inner_) inner_->ResetIFRNetStatusTime();
  }
  int GetIFRNetStatus() override { return inner_ ? inner_->GetIFRNetStatus() : 0; }
  const WCHAR* GetDynamicCacheFile() override { return inner_ ? inner_->GetDynamicCacheFile() : u""; }
  // Without an inner configuration the value is lost and GetFalseSignInterval stays at 0.
  void SetFalseSignInterval(uint32_t milliseconds) override {
    if (inner_) inner_->SetFalseSignInterval(milliseconds);
  }
  BOOL CheckNoFsgScan() override { return inner_ ? inner_->CheckNoFsgScan() : 0; }
  const WCHAR* GetInfoCtrlUrl() override { return inner_ ? inner_->GetInfoCtrlUrl() : u""; }
  const WCHAR* GetInfoCtrl2Url() override { return inner_ ? inner_->GetInfoCtrl2Url() : u""; }
  uint32_t GetProductId() override { return inner_ ? inner_->GetProductId() : 0; }
  const WCHAR* GetInfocUrl() override { return inner_ ? inner_->GetInfocUrl() : u""; }
  // The two machine id slots fall back on null, not on an empty string, so callers must test the
  // result before reading it.
  const char* GetMachineIdString() override { return inner_ ? inner_->GetMachineIdString() : nullptr; }
  const uint8_t* GetMachineIdBytes() override { return inner_ ? inner_->GetMachineIdBytes() : nullptr; }
  uint32_t GetLocalScanCtl() override { return inner_ ? inner_->GetLocalScanCtl() : 0; }
  uint32_t GetMinAddFileInfo() override { return inner_ ? inner_->GetMinAddFileInfo() : 0; }
  uint32_t GetScanCtl(const WCHAR* channel) override { return inner_ ? inner_->GetScanCtl(channel) : 0; }
  uint32_t GetMaxUploadCount(uint32_t fileSize) override { return inner_ ? inner_->GetMaxUploadCount(fileSize) : 0; }
  BOOL CheckEmergQuery(const WCHAR* channel, const WCHAR* path) override {
    return inner_ ? inner_->CheckEmergQuery(channel, path) : 0;
  }
  uint32_t GetQueryUpFileValidTime() override { return inner_ ? inner_->GetQueryUpFileValidTime() : 0; }
  const WCHAR* GetPostInfoCtrlUrl() override { return inner_ ? inner_->GetPostInfoCtrlUrl() : u""; }
  const WCHAR* GetPostInfocUrl() override { return inner_ ? inner_->GetPostInfocUrl() : u""; }
  const WCHAR* GetAppTypeCacheFile() override { return inner_ ? inner_->GetAppTypeCacheFile() : u""; }
  const WCHAR* GetIpQueryUrl() override { return inner_ ? inner_->GetIpQueryUrl() : u""; }
  const WCHAR* GetPreventUrl() override { return inner_ ? inner_->GetPreventUrl() : u""; }
  // Without an inner configuration this returns 0 and leaves url and version unwritten.
  BOOL GetWhiteZqgInfo(std::u16string* url, int* version) override {
    return inner_ ? inner_->GetWhiteZqgInfo(url, version) : 0;
  }
  uint32_t GetRunLogicThreadInterval() override { return inner_ ? inner_->GetRunLogicThreadInterval() : 0; }
  uint32_t GetCtrlUpdateInterval() override { return inner_ ? inner_->GetCtrlUpdateInterval() : 0; }
  const WCHAR* GetRemoteCtrlUrl() override { return inner_ ? inner_->GetRemoteCtrlUrl() : u""; }
  uint32_t GetAppTypeUpdateInterval() override { return inner_ ? inner_->GetAppTypeUpdateInterval() : 0; }
  const WCHAR* GetAppTypeUrl() override { return inner_ ? inner_->GetAppTypeUrl() : u""; }
  const WCHAR* GetAppTypeCfgFile() override { return inner_ ? inner_->GetAppTypeCfgFile() : u""; }
  uint32_t GetMergeZqgInterval() override { return inner_ ? inner_->GetMergeZqgInterval() : 0; }
  const WCHAR* GetInfocCtrlUrl() override { return inner_ ? inner_->GetInfocCtrlUrl() : u""; }
  BOOL CheckCanZqsQuery(int channelId) override { return inner_ ? inner_->CheckCanZqsQuery(channelId) : 0; }
  const WCHAR* GetZnsQueryUrl() override { return inner_ ? inner_->GetZnsQueryUrl() : u""; }
  // Falls back on null, unlike the query and upload lists, which fall back on the info of empty_.
  const BackupUrlInfo* GetZnsQueryUrlList() override { return inner_ ? inner_->GetZnsQueryUrlList() : nullptr; }
  BOOL IsZnsEnabled() override { return inner_ ? inner_->IsZnsEnabled() : 0; }
  // The fallback is 10 * 1024 * 1024; the one for GetMaxCalcPeMd5 below is ten times that.
  uint32_t GetMaxCalcMd5() override { return inner_ ? inner_->GetMaxCalcMd5() : 0xA00000; }
  uint32_t GetMaxCalcPeMd5() override { return inner_ ? inner_->GetMaxCalcPeMd5() : 0x6400000; }
  uint32_t GetCloseCloudFlag() override { return inner_ ? inner_->GetCloseCloudFlag() : 0; }
  const WCHAR* GetFileUploadDbFile() override { return inner_ ? inner_->GetFileUploadDbFile() : u""; }
  const WCHAR* GetBaseDbFile() override { return inner_ ? inner_->GetBaseDbFile() : u""; }

 private:
  // Takes the getter as a member pointer so that the overridable string slots share one null test.
  // The slots are virtual, so the call still reaches the inner object's own implementation. The
  // plain pointer from get() is needed because the built-in member-pointer call works on plain
  // pointers.
  const WCHAR* Inner(const WCHAR* (IZQbwdtCfg::*slot)(), const WCHAR* fallback) {
    return inner_ ? (inner_.get()->*slot)() : fallback;
  }
  // The list counterpart of Inner. Its fallback is an object of this class and not a parameter, so
  // the returned pointer lives as long as the configuration does.
  const BackupUrlInfo* InnerList(const BackupUrlInfo* (IZQbwdtCfg::*slot)()) {
    return inner_ ? (inner_.get()->*slot)() : empty_.info();
  }

  // Set by the constructor and never replaced. Null means there is no engine configuration, and
  // each forwarding slot tests for that before the call.
  ZRefPtr<IZQbwdtCfg> inner_;
  // In the three strings, empty means that the command gave no override.
  std::u16string queryUrl_;
  std::u16string uploadUrl_;
  std::u16string uploadSignUrl_;
  // The getters return pointers obtained from these lists, so do not set them again while a caller
  // still uses such a pointer.
  ZBackupUrlList queryBackups_;
  ZBackupUrlList uploadBackups_;
  // Nothing fills this list; it only gives InnerList something to answer with when there is no
  // inner configuration.
  ZBackupUrlList empty_;
};
