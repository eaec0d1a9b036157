// zqbw upload [--url URL] [--backup URL]... [--key KEY] [--store] PATH...: sends the files to the
// upload endpoint as the engine's uploader does (one call, archives split at maxzip, tickets
// "0@0") and prints one JSON line per file with its result code and the server's code.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cloud/record_file_info.h"
#include "com/object_factory.h"
#include "command.h"
#include "common/hex_text.h"
#include "common/md5_stream.h"
#include "common/zqwin32_file.h"
#include "file_walk.h"
#include "json_text.h"
#include "net/curl_data_manager.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "tool_config.h"
#include "zqbw/izqbw_cloud_net.h"

namespace {

// Uploads the files in one call and reports from the records that the call filled in. RunUpload
// layers its options over the engine's configuration, starts the cloud net object, builds an
// UploadFiles set and passes its list on. The set owns the paths, items and records that the list
// points into, so it must live until the results are printed. Shutdown runs from the net object to
// the configuration it was given.
constexpr char kUsage[] = "upload [--url URL] [--backup URL]... [--key KEY] [--store] PATH...";
constexpr char kNoTicket[] = "0@0";

// Empty text and an empty backup list mean "not given": the configuration then keeps its own
// addresses, and the key is passed as null.
struct UploadOptions {
  std::string url;
  std::vector<std::u16string> backups;
  std::string key;
  bool store = false;
  std::vector<std::string> paths;
};

// Refuses unknown options, value options that come last without a value, and a command line with
// no path.
bool ParseOptions(const ToolArgs& args, UploadOptions& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--store") {
      out.store = true;
    } else if (arg == "--url" && hasValue) {
      out.url = args[++i];
    } else if (arg == "--backup" && hasValue) {
      out.backups.push_back(Utf8ToWide(args[++i]));
    } else if (arg == "--key" && hasValue) {
      out.key = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else {
      out.paths.push_back(arg);
    }
  }
  return !out.paths.empty();
}

// The files of one call: each item names its path, and its info object carries the file's MD5
// (the index key of the archive). A file that cannot be read keeps an empty digest; the uploader
// then reports it missing.
class UploadFiles {
 public:
  // Works in two passes, first all paths and items, then the records that point at the items.
  // Index i means the same file in paths_, items_ and records_, which is what path(i) and
  // result(i) rely on.
  explicit UploadFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      paths_.push_back(path);
      widePaths_.push_back(FromFsPath(path));
      items_.push_back(NetDetectFileItem{sizeof(NetDetectFileItem), nullptr, widePaths_.back().c_str(),
                                         widePaths_.back().c_str(), 0, 0});
    }
    for (NetDetectFileItem& item : items_) {
      records_.push_back(std::make_unique<NetDetectData>(&item, kNoTicket));
      const ZRefPtr<ZRecordFileInfo> info = ZRecordFileInfo::Create();
      // Writes the digest straight into the record of the info object before that object is
      // attached.
      DigestInto(item.path, info->GetRecord()->md5);
      records_.back()->SetFileInfo(info.get());
      pointers_.push_back(records_.back().get());
    }
  }
  // The array belongs to this object, and its records are the ones result() reads after the
  // upload.
  NetDetectData** list() { return pointers_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(pointers_.size()); }
  const std::string& path(size_t i) const { return paths_[i]; }
  const NetDetectResult& result(size_t i) const { return *records_[i]->result; }

 private:
  static void DigestInto(const WCHAR* path, uint8_t* md5) {
    const ZRefPtr<IZQFile> file(new ZQWin32File());
    // 32 hex digits and the ending zero, which decode to the 16 bytes of the digest.
    char hex[33];
    // Decoding runs only after both the opening and the hashing succeeded; otherwise the digest
    // bytes are left as they were.
    if (SUCCEEDED(file->Open(path, 0)) && Md5OfStream(hex, file.get()) == 0) ZHexDecoder::Decode(hex, md5, 16);
  }

  std::vector<std::string> paths_;
  // Deques, because adding at the end does not move the elements already there. The items keep
  // pointers into these strings, and the records keep pointers to the items.
  std::deque<WString> widePaths_;
  std::deque<NetDetectFileItem> items_;
  std::vector<std::unique_ptr<NetDetectData>> records_;
  std::vector<NetDetectData*> pointers_;
};

// The engine's configuration when it is built into the module, NULL otherwise.
ZRefPtr<IZQbwdtCfg> EngineConfiguration() {
  ZRefPtr<IZQbwdtCfg> config;
  // A success code with a null pointer is treated like a failure, and the test comes before Init
  // is called through the pointer.
  if (FAILED(CreateComponent(IID_IZQbwdtCfg, config.put_void())) || !config || FAILED(config->Init(nullptr))) {
    return nullptr;
  }
  return config;
}

int RunUpload(const ToolArgs& args) {
  UploadOptions options;
  if (!ParseOptions(args, options)) {
    std::fprintf(stderr, "usage: zqbw %s\n", kUsage);
    return 2;
  }
  const ZCurlUser curl;
  if (!curl.ok()) {
    std::fprintf(stderr, "zqbw: libcurl could not start\n");
    return 1;
  }
  const ZRefPtr<IZQbwdtCfg> engineConfig = EngineConfiguration();
  // Receives a raw pointer, so engineConfig is declared first and outlives it.
  ZToolConfig config(engineConfig.get());
  if (!options.url.empty()) config.SetUploadUrl(Utf8ToWide(options.url));
  if (!options.backups.empty()) config.SetUploadBackups(options.backups);

  ZRefPtr<IZQBWCloudNet> net;
  ZRefPtr<IZQfileCreator> creator;
  if (FAILED(CreateHelperObject(CLSID_ZQBWCloudNetImpl, net.put_void())) ||
      FAILED(CreateHelperObject(IID_IZQfileCreator, creator.put_void()))) {
    std::fprintf(stderr, "zqbw: the cloud net object could not be created\n");
    return 1;
  }
  // Kept in a variable because the parameter block below holds a pointer into it.
  const WString key = Utf8ToWide(options.key);
  const CloudNetInitParam param{sizeof(CloudNetInitParam),
                                nullptr,
                                options.key.empty() ? nullptr : key.c_str(),
                                &config,
                                nullptr,
                                nullptr,
                                0,
                                nullptr,
                                nullptr};
  const HRESULT init = net->Init(&param);
  if (FAILED(init)) {
    std::fprintf(stderr, "zqbw: the cloud net object refused to start: 0x%08X\n", static_cast<uint32_t>(init));
    return 1;
  }
  UploadFiles files(ExpandFileArguments(options.paths));
  // With --store the fifth argument is 0 instead of 1. The outcome of each file is read from its
  // record below.
  net->UploadFiles(files.list(), files.count(), nullptr, 0xFFFFFFFF, options.store ? 0 : 1, 0, creator.get(), nullptr);
  net->UnInit(0);
  int status = 0;
  for (uint32_t i = 0; i < files.count(); ++i) {
    const NetDetectResult& result = files.result(i);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result.resultCode));
    std::printf("{\"path\":%s,\"result\":\"%s\",\"serverCode\":%u}\n", JsonQuote(files.path(i)).c_str(), code,
                result.serverError);
    // One failed file is enough for exit status 1, but the loop goes on and prints the rest.
    if (FAILED(result.resultCode)) status = 1;
  }
  // Pairs with the Init in EngineConfiguration and comes after the net object has shut down, as
  // that object was given a configuration resting on this one.
  if (engineConfig) engineConfig->UnInit();
  return status;
}

}  // namespace

ZQBW_TOOL_COMMAND("upload", kUsage, RunUpload);
