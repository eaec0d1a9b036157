/*
 * Turns a list of records into one or more archives, posts each and writes the outcomes into the
 * records. UploadFile loops over the list; RunBatch picks the items that fit, WriteArchive builds
 * the file, and UpLoadZipFile renames it to its MD5 and posts it through PostWithBackups.
 * UploadBuffer sends memory in a single POST without backups. Init must run first, because both
 * paths need the header and configuration. The atomic stop word is read between steps and by the
 * transfer callbacks, so a stop may come from another thread.
 */
#include "cloud/net_uploader.h"

#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "cloud/net_http_header.h"
#include "cloud/net_result_extra.h"
#include "cloud/sample_archive.h"
#include "cloud/zqfile_open.h"
#include "com/call_guard.h"
#include "common/base64_text.h"
#include "common/detect_result_codes.h"
#include "common/hex_text.h"
#include "common/md5_stream.h"
#include "common/temp_file.h"
#include "common/zqwin32_file.h"
#include "fileinfo/izqfile_info.h"
#include "net/host_ip_cache.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/logger.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "zqbw/inet_detect_callback.h"
#include "zqbw/izqbw_cloud_net.h"
#include "zqbw/izqbwdt_cfg.h"

namespace {

constexpr char kIndexName[] = "desc.json";
constexpr char kWorkFilePrefix[] = "zbw";
constexpr size_t kMaxEntryNameUnits = 260;
constexpr uint64_t kMaxSampleSize = 0xFFFFFFFFull;  // sizes travel as 32 bits
constexpr int kMaxTries = 3;
constexpr uint32_t kRetryMarginMs = 500;
constexpr uint32_t kSignAnswerCap = 8;

// The userData the caller's sink sees: archive uploads and buffer uploads.
uint32_t kArchiveTransfer = 16;
// SetProgressCallback gets the addresses of these two, so they live at namespace scope to outlast
// a transfer and are not const, since userData is a plain void*.
uint32_t kBufferTransfer = 0;

ZLogger* Log() { return GetLogger(); }

std::string LowerHexMd5(const char* upper) {
  std::string text(upper);
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// ticket + "_" + the display name's last component, at most 260 UTF-16 units (a pair is never
// split). False for a name that cannot be stored as UTF-8 or a ticket that would add a path.
bool BuildEntryName(std::string_view ticket, const WString& displayName, std::string& out) {
  if (ticket.find_first_of("/\\") != std::string_view::npos) return false;
  if (!IsWellFormedUtf16(displayName)) return false;
  WString name = Utf8ToWide(ticket) + u"_" + PathFileName(displayName);
  if (name.size() > kMaxEntryNameUnits) {
    // Units 0 to 259 are kept. If unit 259 is a high surrogate, its partner would be cut off, so
    // the cut moves to 259. The well-formedness check above ensures that a high surrogate has a
    // partner.
    size_t cut = kMaxEntryNameUnits;
    if (name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
    name.resize(cut);
  }
  out = WideToUtf8(name);
  return true;
}

std::string IndexText(const Json::Value& index) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, index) + "\n";
}

// Writes through item->result unchecked, so every record passed in needs a result.
void SetResult(NetDetectData* item, HRESULT code, uint32_t serverCode) {
  item->result->resultCode = code;
  item->result->serverError = serverCode;
}

// The count travels as the pointer value itself: 3 items arrive as address 3, which the callback
// must cast back and not dereference. An empty range or a NULL callback makes no call.
void NotifyBatch(INetDetectCallback* callback, NetDetectData** first, size_t count) {
  if (callback && count) callback->Reserved(first, reinterpret_cast<void*>(static_cast<uintptr_t>(count)));
}

// A unique work file in folder, created 0600: the name GetTempFileName would give.
bool CreateWorkFile(const WString& folder, std::string& path) {
  std::string pattern = ToFsPath(PathJoin(folder, Utf8ToWide(std::string(kWorkFilePrefix) + "XXXXXX")));
  // mkstemp overwrites the X characters in pattern, so the final path is known only after the
  // call. The descriptor is closed at once because the archive is later opened by path.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  close(fd);
  path = pattern;
  return true;
}

uint64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

UploadAnswer DecodeUploadAnswer(ByteView body) {
  std::string text;
  if (!Base64DecodeStrict(body, text) || text.empty()) return {ZQBW_E_BAD_ANSWER, 0};
  if (text.rfind("1#", 0) != 0) return {ZQBW_S_OK, 0};
  uint64_t number = 0;
  // Reading stops at the first character that is not a digit, so "1#12x" gives 12 and "1#" gives
  // 0. Clamping after each digit keeps the product within 64 bits: "1#4294967296" ends as
  // 4294967295.
  for (size_t i = 2; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > UINT32_MAX) number = UINT32_MAX;
  }
  return {ZQBW_E_SERVER_REFUSED, static_cast<uint32_t>(number)};
}

// One file of the archive being built, with what its entry and its index line need.
struct ZQNetUpLoader::Member {
  // The file reference is held as long as the member, because WriteArchive may read the file in
  // several rounds. item is borrowed from the caller's list.
  NetDetectData* item = nullptr;
  ZRefPtr<IZQFile> file;
  uint64_t size = 0;
  std::string entryName;
  std::string md5;  // upper-case hex, the index key
  std::string displayName;
};

struct ZQNetUpLoader::Batch {
  std::vector<Member> members;
  bool compress = false;
  std::string key;
};

ZQNetUpLoader::ZQNetUpLoader(ZHostIPCache* hosts) : hosts_(hosts) {}

// Keeps the three pointers without taking ownership, so they must stay valid while the uploader is
// used. When the configuration names no temp directory, work files go to the system's.
HRESULT ZQNetUpLoader::Init(ZQBWNetHttpHeader* header, IZQbwdtCfg* config, IZHttpProgressCallback* sink) {
  if (!header || !config) return E_INVALIDARG;
  header_ = header;
  config_ = config;
  sink_ = sink;
  const WString temp = WideFrom(config->GetTempDir());
  workDirectory_ = temp.empty() ? FromFsPath(std::filesystem::temp_directory_path().native()) : temp;
  return S_OK;
}

void ZQNetUpLoader::ClearStopFlag(uint32_t flags) {
  if (flags & kCloudNetStopUpload) stopFlags_.fetch_and(~kCloudNetStopUpload);
}

bool ZQNetUpLoader::stopped() const { return (stopFlags_.load() & kCloudNetStopUpload) != 0; }

// The transfer callbacks run inside libcurl and may call the host's sink: an exception stops there
// and ends the transfer.
int ZQNetUpLoader::OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) {
  // Here 0 ends the transfer and 1 lets it go on, so 0 is the fallback for an exception;
  // IsCancelled has it the other way round. With a sink its answer alone decides, and the stop bit
  // is looked at only without one.
  return GuardCallOr("ZQNetUpLoader::OnSendData", 0, [&] {
    if (sink_) return sink_->OnSendData(percent, bytesPerSecond, remainingSeconds, userData);
    if (!stopped()) return 1;
    LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[OnProgress] Send datas is Interrupted By User Stop");
    return 0;
  });
}

int ZQNetUpLoader::OnRecvData(int bytes, void* userData) {
  return GuardCallOr("ZQNetUpLoader::OnRecvData", 0, [&] { return sink_ ? sink_->OnRecvData(bytes, userData) : 1; });
}

int ZQNetUpLoader::IsCancelled(void* userData) {
  return GuardCallOr("ZQNetUpLoader::IsCancelled", 1, [&] {
    if (sink_) return sink_->IsCancelled(userData);
    if (!stopped()) return 0;
    LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[OnProgress] Send datas is Interrupted By User Stop");
    return 1;
  });
}

// next advances by what each round dealt with, so the batches cover the list in order without
// overlap. An uninitialised uploader or an empty list returns S_OK with no record touched.
HRESULT ZQNetUpLoader::UploadFile(NetDetectData** items, uint32_t count, INetDetectCallback* callback,
                                  uint32_t timeoutMs, uint32_t compress, uint32_t limitSpeed, IZQfileCreator* creator,
                                  uint32_t* bytesSent) {
  if (!items || count == 0 || !config_) return S_OK;
  uint32_t next = 0;
  while (next < count) {
    std::string workPath;
    if (!CreateWorkFile(workDirectory_, workPath)) {
      LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[UploadFile] Init Zip File Failed, LastError: %d", errno);
      // Not sent: a result left from an earlier call must not read as an upload.
      for (uint32_t i = next; i < count; ++i) SetResult(items[i], ZQBW_E_NOT_ZIPPED, 0);
      return S_OK;
    }
    ZTempFile work(Utf8ToWide(workPath));
    next += static_cast<uint32_t>(
        RunBatch(items, next, count, callback, workPath, timeoutMs, compress != 0, limitSpeed, creator, bytesSent));
    // RunBatch returns 0 when it sees a stop before the upload, so next still points at that
    // batch. If the stop came during the upload, the batch is already reported and just the later
    // items are marked; with none left StopRemaining does nothing.
    if (stopped()) {
      StopRemaining(items, next, count, callback);
      break;
    }
  }
  return S_OK;
}

// One archive: adds items from first on until the list ends or the archive grows past maxzip,
// uploads it and returns the number of items it dealt with. A stop returns at once; the caller
// then stops this batch's items and every later one.
size_t ZQNetUpLoader::RunBatch(NetDetectData** items, uint32_t first, uint32_t count, INetDetectCallback* callback,
                               const std::string& workPath, uint32_t timeoutMs, bool compress, uint32_t limitSpeed,
                               IZQfileCreator* creator, uint32_t* bytesSent) {
  const uint64_t maxZip = config_->GetMaxZip();
  Batch batch{{}, compress, header_->GetKey()};
  // The archive written with the first `measured` members had `measuredSize` bytes; later members
  // add at most their bound. Only a bound past maxzip is worth writing the archive to measure it.
  size_t measured = 0;
  uint64_t measuredSize = ZSampleArchive::kArchiveOverhead;
  uint32_t counted = 0;
  for (uint32_t i = 0; first + i < count; ++i) {
    if (stopped()) return 0;
    NetDetectData* item = items[first + i];
    const std::string name = WideToUtf8(item->displayName());
    LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[UF] Begin Compress :%s", name.c_str());
    Member member;
    const HRESULT prepared = PrepareMember(item, creator, member);
    LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[UF] Compress :%s, Result:%d", name.c_str(),
             SUCCEEDED(prepared) ? 0 : -1);
    // counted includes items that failed preparation, since they have their code and must not come
    // up again.
    ++counted;
    if (FAILED(prepared)) {
      SetResult(item, prepared, 0);
      continue;
    }
    batch.members.push_back(std::move(member));
    // The first item is taken whatever its size. Without this a file above maxzip would be put off
    // to the next archive forever, and the caller's loop would not advance.
    if (i == 0) continue;
    // Suppose maxzip 1000, a starting size of 100 and members bounded at 300, 400 and 500. The
    // second gives 800 and nothing is written; the third gives 1300, so the archive is written. If
    // it measures 700 all stay and the next bound starts from 700; if it measures 1100 the third
    // is taken out.
    uint64_t bound = measuredSize;
    for (size_t m = measured; m < batch.members.size(); ++m) {
      bound += ZSampleArchive::EntrySizeBound(batch.members[m].entryName, batch.members[m].size, compress);
    }
    if (bound <= maxZip) continue;
    if (!WriteArchive(batch, workPath, false, &measuredSize)) break;  // every member has its code
    measured = batch.members.size();
    // The write may have dropped this very item as unreadable. It then has its code and must stay
    // counted, so the pop is done only while the item is still the last member.
    if (measuredSize <= maxZip || batch.members.back().item != item) continue;
    // Past maxzip: this item begins the next archive.
    batch.members.pop_back();
    --counted;
    break;
  }
  if (stopped()) return 0;
  uint64_t archiveSize = 0;
  // The final write replaces any measuring one: it adds the index and leaves out a member that was
  // put off.
  if (!batch.members.empty() && WriteArchive(batch, workPath, true, &archiveSize)) {
    uint32_t serverCode = 0;
    const HRESULT outcome = UpLoadZipFile(workPath, timeoutMs, limitSpeed, &serverCode);
    for (Member& m : batch.members) SetResult(m.item, outcome, serverCode);
    if (SUCCEEDED(outcome) && bytesSent) *bytesSent = static_cast<uint32_t>(archiveSize);
  }
  NotifyBatch(callback, items + first, counted);
  return counted;
}

// Checks one record and fills member; on failure the returned code becomes the record's result.
// info->md5 must already hold the file's digest, as it is used here and not computed.
HRESULT ZQNetUpLoader::PrepareMember(NetDetectData* item, IZQfileCreator* creator, Member& member) {
  member.item = item;
  member.file = DoGetZQFile(item->item, creator, false);
  if (!member.file) return ZQBW_E_FILE_MISSING;
  FileDetectedInfo* info = item->FileRecord();
  if (!info || FAILED(member.file->GetSize(&member.size))) return ZQBW_E_NOT_ZIPPED;
  if (member.size > kMaxSampleSize) {
    LogPrint(Log(), LOG_ERROR, nullptr, "ZQNetUpLoader::[UF] File too large for a sample archive: %llu bytes",
             static_cast<unsigned long long>(member.size));
    return ZQBW_E_TOO_LARGE;
  }
  info->fileSize = static_cast<uint32_t>(member.size);
  const std::string_view ticket = ExtraTicket(item->result->extra);
  if (!BuildEntryName(ticket, item->displayName(), member.entryName)) {
    LogPrint(Log(), LOG_ERROR, nullptr, "ZQNetUpLoader::[UF] No entry name for the file: the name is not text");
    return ZQBW_E_NOT_ZIPPED;
  }
  char md5[33];
  BytesToHexUpper(info->md5, sizeof info->md5, md5);
  member.md5 = md5;
  member.displayName = WideToUtf8(item->displayName());
  return S_OK;
}

// Writes the members (and, withIndex, "desc.json") over path. A member whose file cannot be read
// in full gets 0xE00D0023 and the archive is written again without it; when the archive cannot be
// written at all (a full disk) every member gets 0xE00D0023. False when no member is left.
bool ZQNetUpLoader::WriteArchive(Batch& batch, const std::string& path, bool withIndex, uint64_t* size) {
  // Each round starts the file afresh and ends in success, in total failure or with one member
  // fewer, so the loop ends. A batch of three with one unreadable file is written twice, the
  // second time with two.
  while (!batch.members.empty()) {
    ZSampleArchive archive;
    Json::Value index(Json::objectValue);
    bool built = archive.Create(path, batch.key, batch.compress);
    for (size_t m = 0; built && m < batch.members.size(); ++m) {
      const Member& member = batch.members[m];
      built = archive.AddFile(member.entryName, member.file.get(), member.size);
      if (!built) {
        // A name the archive already holds: this file cannot join it.
        LogPrint(Log(), LOG_ERROR, nullptr, "ZQNetUpLoader::[UF] Add To Zip Failed: %s", archive.lastError().c_str());
        SetResult(member.item, ZQBW_E_NOT_ZIPPED, 0);
        batch.members.erase(batch.members.begin() + static_cast<ptrdiff_t>(m));
        break;
      }
      // Members with equal MD5 share one index line, and the last display name wins.
      index[member.md5] = member.displayName;
    }
    // An archive still open means just that one member was turned away, so the shorter list is
    // tried again. Otherwise control falls through to the log and breaks off, as failedFile is
    // still -1.
    if (!built && archive.isOpen()) continue;
    if (built && withIndex) built = archive.AddText(kIndexName, IndexText(index));
    int failedFile = -1;
    if (built && archive.Close(&failedFile)) {
      *size = FileSizeOf(path);
      return true;
    }
    LogPrint(Log(), LOG_ERROR, nullptr, "ZQNetUpLoader::[UF] Write Zip Failed: %s", archive.lastError().c_str());
    if (failedFile < 0) break;
    // failedFile serves as a position in members, which holds because the files were added in that
    // order and none was erased in this round.
    SetResult(batch.members[static_cast<size_t>(failedFile)].item, ZQBW_E_NOT_ZIPPED, 0);
    batch.members.erase(batch.members.begin() + failedFile);
  }
  for (Member& m : batch.members) SetResult(m.item, ZQBW_E_NOT_ZIPPED, 0);
  batch.members.clear();
  return false;
}

void ZQNetUpLoader::StopRemaining(NetDetectData** items, uint32_t first, uint32_t count, INetDetectCallback* callback) {
  for (uint32_t i = first; i < count; ++i) SetResult(items[i], ZQBW_E_STOPPED, 0);
  NotifyBatch(callback, items + first, count - first);
}

int UploadSpeedLimit(IZQbwdtCfg* config, const char* channel, uint64_t archiveSize, uint32_t limitSpeed) {
  if (!limitSpeed || !config->CheckLimitUpload(Utf8ToWide(channel).c_str())) return kNoSpeedLimit;
  const uint32_t size = static_cast<uint32_t>(archiveSize);
  return static_cast<int>(size > config->GetLimitFileSize() ? config->GetBigFileSpeed() : config->GetSmallFileSpeed());
}

HRESULT ZQNetUpLoader::UpLoadZipFile(const std::string& path, uint32_t timeoutMs, uint32_t limitSpeed,
                                     uint32_t* serverCode) {
  *serverCode = 0;
  if (PathParent(Utf8ToWide(path)).empty()) return ZQBW_E_FAIL;
  char md5[33];
  {
    const ZRefPtr<IZQFile> archive(new ZQWin32File());
    if (FAILED(archive->Open(Utf8ToWide(path).c_str(), 0)) || Md5OfStream(md5, archive.get()) != 0) {
      return ZQBW_E_UNREADABLE;
    }
  }
  const uint64_t size = FileSizeOf(path);
  const int speed = UploadSpeedLimit(config_, header_->GetProduct(), size, limitSpeed);
  LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[UpLoadZipFile] FileSize:%u, LimitSpeed %u",
           static_cast<uint32_t>(size), static_cast<uint32_t>(speed));
  // The archive is posted under its own lower-case MD5 as the file name. After the rename the
  // caller's ZTempFile holds a path that is gone, so sent takes charge of the new one.
  const WString named = PathJoin(PathParent(Utf8ToWide(path)), Utf8ToWide(LowerHexMd5(md5)));
  if (rename(path.c_str(), ToFsPath(named).c_str()) != 0) return ZQBW_E_UNREADABLE;
  const ZTempFile sent(named);

  ZHttpClient client(hosts_);
  client.SetProgressCallback(this, &kArchiveTransfer);
  std::string field;
  if (FAILED(header_->BuildCField(&field, 0, 0)) || client.AddField("c", field.c_str()) != 0 ||
      client.AddFile(named.c_str()) != 0) {
    return ZQBW_E_UNREADABLE;
  }
  const HRESULT outcome = PostWithBackups(client, timeoutMs, speed, serverCode);
  LogPrint(Log(), LOG_NORMAL, nullptr, "ZQNetUpLoader::[UpLoadZipFile] UpLoadFile Result :%x, serverCode:%u",
           static_cast<uint32_t>(outcome), *serverCode);
  return outcome;
}

// Up to three POSTs while time is left: the upload URL, then the backups in turn, then the upload
// URL again.
HRESULT ZQNetUpLoader::PostWithBackups(ZHttpClient& client, uint32_t timeoutMs, int speed, uint32_t* serverCode) {
  const WCHAR* uploadUrl = config_->GetUploadFileUrl();
  const BackupUrlInfo* backups = config_->GetUploadFileUrlList();
  const uint32_t backupCount = backups && backups->urls ? backups->count : 0;
  // With one backup the order is upload URL, backup, upload URL; with two or more it is upload
  // URL, first backup, second backup; with none it is the upload URL each time.
  const WCHAR* url = uploadUrl;
  uint32_t nextBackup = 0;
  uint32_t remaining = timeoutMs;
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    const uint32_t start = GetTickCount();
    const HttpResult result = client.DoRequest(static_cast<int>(remaining), url, 1, speed, nullptr, 0);
    const uint32_t used = GetTickCount() - start;
    if (result == kHttpOk) {
      // An HTTP success ends the attempts even when the answer is a refusal or malformed; backups
      // are for requests that failed.
      const UploadAnswer answer = DecodeUploadAnswer(ByteView(client.GetResponseData(), client.GetResponseSize()));
      *serverCode = answer.serverCode;
      return answer.code;
    }
    if (stopped()) return ZQBW_E_STOPPED;
    // Another attempt needs more than 500 ms left. With 10000 ms, a first try of 4000 leaves 6000;
    // a second of 5600 makes 6100 with the margin and ends the loop.
    if (used + kRetryMarginMs >= remaining) break;
    if (nextBackup < backupCount) {
      url = backups->urls[nextBackup++];
    } else {
      url = uploadUrl;
      nextBackup = 0;
    }
    remaining -= used;
  }
  *serverCode = 0;
  return ZQBW_E_NO_HTTP_ANSWER;
}

HRESULT ZQNetUpLoader::UploadBuffer(const void* data, uint32_t length, uint32_t timeoutMs) {
  if (!config_ || (!data && length)) return ZQBW_E_FAIL;
  Digest16 digest;
  char md5[33];
  Md5Of(data, length, digest);
  BytesToHexUpper(digest.data(), digest.size(), md5);
  ZHttpClient client(hosts_);
  client.SetProgressCallback(this, &kBufferTransfer);
  client.SetMaxResponseSize(kSignAnswerCap);
  std::string field;
  if (FAILED(header_->BuildCField(&field, 0, 0)) || client.AddField("c", field.c_str()) != 0 ||
      client.AddFileData(LowerHexMd5(md5).c_str(), data, length) != 0) {
    return ZQBW_E_FAIL;
  }
  const WCHAR* url = config_->GetUploadSignUrl();
  const HttpResult result = client.DoRequest(static_cast<int>(timeoutMs), url, 1, kNoSpeedLimit, nullptr, 0);
  // A stop shows up as a failed request, so the stop bit decides which code the caller gets.
  if (result != kHttpOk) return stopped() ? ZQBW_E_STOPPED : ZQBW_E_NO_HTTP_ANSWER;
  const UploadAnswer answer = DecodeUploadAnswer(ByteView(client.GetResponseData(), client.GetResponseSize()));
  // A reply that arrived but carries a failing code is recorded against the URL, in the cache
  // given to the constructor or else the process-wide one. A request that failed has returned
  // above and is not recorded here.
  if (FAILED(answer.code)) {
    ZHostIPCache& hosts = hosts_ ? *hosts_ : ZHostIPCache::Instance();
    hosts.RecordEvent(WideToUtf8(WideFrom(url)).c_str(), kHostEventBadReply);
  }
  return answer.code;
}
