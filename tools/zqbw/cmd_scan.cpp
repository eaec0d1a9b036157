// zqbw scan [--fast] [--sign FILE.fsg]... [--config FILE.ini] [--url URL] [--channel NAME]
//           [--key KEY] PATH...
// The engine's main job from a shell, the way a host does it: the detect manager by class id,
// Init, the sign files, a detector; each file's local verdict, then the cloud for the rest. One
// JSON line per file; progress and a summary on stderr. Exit status 0 when no file is black, 1
// when one is, 2 when an error stopped the scan.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/fixed_values.h"
#include "file_walk.h"
#include "json_text.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "scan_module_folder.h"
#include "zqbw/izqbw_detect_manager.h"
#include "zqbw/izqbw_detector.h"
#include "zqbw/zqbw.h"

namespace {

// Gives each file a verdict in two steps and prints the files of a batch in argument order.
// LocalVerdict goes first; ScanBatch gathers what it left open into one NetDetect call, and
// BatchCallback puts the answers back by item address. Report prints and counts, and those
// counters feed the summary and the exit status. Scan::Run fixes the order of the whole: optional
// module folder, manager, sign files, detector, batches, then the shutdown in reverse.
constexpr char kUsage[] =
    "scan [--fast] [--sign FILE.fsg]... [--config FILE.ini] [--url URL] [--channel NAME] [--key KEY] PATH...";
constexpr char kDefaultChannel[] = "zqbw-scan";
// Without --fast every file is asked about once, with its digests: a file whose MD5 the result
// cache knows is then answered without a request. --fast asks with the sign values alone.
// Files asked about in one NetDetect call.
constexpr size_t kBatchSize = 256;

enum ExitStatus : int { kExitClean = 0, kExitBlack = 1, kExitError = 2 };

// An empty config together with an empty url means that no module folder is prepared.
struct ScanOptions {
  bool fast = false;
  std::vector<std::string> signFiles;
  std::string config;
  std::string url;
  std::string channel = kDefaultChannel;
  std::string key = kDefaultRequestKey;
  std::vector<std::string> paths;
};

// A value option takes the following argument as it is, even one that begins with "--". When it
// comes last it has no value and ends in the "--" branch, which refuses the whole command line.
bool ParseOptions(const ToolArgs& args, ScanOptions* options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--fast") {
      options->fast = true;
    } else if (arg == "--sign" && hasValue) {
      options->signFiles.push_back(args[++i]);
    } else if (arg == "--config" && hasValue) {
      options->config = args[++i];
    } else if (arg == "--url" && hasValue) {
      options->url = args[++i];
    } else if (arg == "--channel" && hasValue) {
      options->channel = args[++i];
    } else if (arg == "--key" && hasValue) {
      options->key = args[++i];
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      options->paths.push_back(arg);
    }
  }
  return !options->paths.empty();
}

// One file's verdict as the line prints it.
struct Verdict {
  // Stays "unknown" when neither step gives an answer. That differs from "gray", which is an
  // answer from the cloud.
  std::string status = "unknown";
  std::string source = "local";
  HRESULT result = 0;
  uint32_t signId = 0;
  uint32_t level = 0;
  uint32_t appType = 0;
  std::string virusName;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string VerdictJson(const std::string& path, const Verdict& v) {
  return "{\"path\":" + JsonQuote(path) + ",\"status\":\"" + v.status + "\",\"source\":\"" + v.source +
         "\",\"result\":\"" + Hex(static_cast<uint32_t>(v.result)) + "\",\"signId\":" + std::to_string(v.signId) +
         ",\"level\":" + std::to_string(v.level) + ",\"appType\":" + std::to_string(v.appType) +
         ",\"virusName\":" + JsonQuote(v.virusName) + "}";
}

// The status constant for unknown prints as "gray"; the word "unknown" is kept for values outside
// the three known ones.
const char* NetStatusName(uint32_t status) {
  switch (status) {
    case kNetStatusUnknown:
      return "gray";
    case kNetStatusWhite:
      return "white";
    case kNetStatusBlack:
      return "black";
    default:
      return "unknown";
  }
}

std::string ExtraVirusName(const NetResultExtra* extra) {
  // The name must begin after the header and end within the block. The sum is made in 64 bits
  // because in 32 bits it could wrap: offset 0xFFFFFFF0 with size 0x20 would give 0x10 and pass.
  if (!extra || extra->virusNameSize == 0 || extra->virusNameOffset < sizeof(NetResultExtra) ||
      uint64_t{extra->virusNameOffset} + extra->virusNameSize > extra->totalSize) {
    return std::string();
  }
  const char* text = reinterpret_cast<const char*>(extra) + extra->virusNameOffset;
  // Stops at the first zero byte or at the stated size, so a name without an ending zero is not
  // read past its field.
  return std::string(text, strnlen(text, extra->virusNameSize));
}

// Collects the net detector's answers of one batch by item.
class BatchCallback final : public INetDetectCallback {
 public:
  // Keeps references, so both vectors must outlive the callback. They run in parallel, with the
  // verdict of items[j] at verdicts[j], and items must not grow while the callback is in use.
  BatchCallback(const std::vector<NetDetectFileItem>& items, std::vector<Verdict>& verdicts)
      : items_(items), verdicts_(verdicts) {}

  // An item may be delivered more than once. Fill writes over what is there, so a status or source
  // from an earlier record stays unless the new one sets it.
  int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      const NetResultRecord* record = records[i];
      if (!record || !record->item || !record->result) continue;
      // The place of the item in the vector comes from its address, so the record must point at
      // the very item that was sent and not at a copy. An index outside the vector is dropped.
      const size_t index = static_cast<size_t>(record->item - items_.data());
      if (index >= items_.size()) continue;
      Fill(*record, verdicts_[index]);
    }
    return 0;
  }
  int Reserved(void*, void*) override { return 0; }

 private:
  // A record from the cloud query's own callback carries no engine block; the detector's own
  // deliveries do: cache answers, refusals and the second engine's pass.
  static void Fill(const NetResultRecord& record, Verdict& verdict) {
    const NetDetectResult& result = *record.result;
    const SecondEngineResult* engine = record.engineResult;
    // These three fields are taken even from a failed answer; status, sign id and name change only
    // after the test below.
    verdict.result = result.resultCode;
    verdict.level = result.level;
    verdict.appType = result.appType;
    if (result.resultCode < 0) return;  // the local verdict stands, with the cloud's failure code
    verdict.status = NetStatusName(result.status);
    verdict.signId = result.signId;
    verdict.virusName = ExtraVirusName(result.extra);
    // The source follows from the engine block. No block gives "cloud", a block with error 0 gives
    // "engine", and a block with an error gives "cache" for white or black. A gray answer with
    // such an error matches no branch and leaves the source as it was, "local" at first.
    if (!engine) {
      verdict.source = "cloud";
    } else if (engine->error == 0) {
      verdict.source = "engine";
      // The second engine can turn a verdict to black but never to white: its other statuses leave
      // the cloud's status in place.
      verdict.status = engine->status == kNetStatusBlack ? "black" : verdict.status;
      verdict.virusName = WideToUtf8(engine->name);
    } else if (result.status == kNetStatusWhite || result.status == kNetStatusBlack) {
      verdict.source = "cache";
    }
  }

  const std::vector<NetDetectFileItem>& items_;
  std::vector<Verdict>& verdicts_;
};

class Scan {
 public:
  // The clock starts here, so the time in the summary includes the start of the engine and the
  // loading of the sign files.
  explicit Scan(const ScanOptions& options)
      : options_(options), start_(std::chrono::steady_clock::now()), progress_(isatty(STDERR_FILENO)) {}

  int Run() {
    std::string error;
    if (!options_.config.empty() || !options_.url.empty()) {
      // Done before the manager is created. The folder object is a member declared before the
      // manager, so it is also destroyed after it.
      if (!moduleFolder_.Prepare(options_.config, options_.url, &error)) return Fail(error);
    }
    if (FAILED(CreateObjectByClassId(&CLSID_ZQBWDetectManagerImpl, &IID_IZQBWDetectManager, manager_.put_void()))) {
      return Fail("the detect manager cannot be created");
    }
    if (FAILED(manager_->Init(nullptr))) return Fail("the engine cannot start");
    const int status = Detect();
    // The detector came from the manager and is let go before the manager shuts down. This holds
    // after a failed Detect too, since its status is just carried through.
    detector_.reset();
    manager_->UnInit(0);
    return status;
  }

 private:
  int Fail(const std::string& message) {
    std::fprintf(stderr, "zqbw scan: %s\n", message.c_str());
    return kExitError;
  }

  int Detect() {
    if (!LoadSignFiles()) return Fail("no sign file could be loaded");
    if (FAILED(manager_->CreateObject(IID_IZQBWDetector, detector_.put_void()))) {
      return Fail("no detector");
    }
    const WString channel = Utf8ToWide(options_.channel);
    const WString key = Utf8ToWide(options_.key);
    // Holds pointers into channel and key, which live until this method returns and so past the
    // detector's own shutdown.
    const DetectorInitParam param{sizeof(DetectorInitParam), channel.c_str(), key.c_str(), 0, 0};
    if (FAILED(detector_->Init(&param))) return Fail("the detector cannot start");
    const std::vector<std::string> files = ExpandFileArguments(options_.paths);
    // 600 files make batches of 256, 256 and 88; std::min cuts the last one to what is left. No
    // files at all means no batch and a summary of zeros.
    for (size_t first = 0; first < files.size(); first += kBatchSize) {
      const size_t end = std::min(files.size(), first + kBatchSize);
      ScanBatch(std::vector<std::string>(files.begin() + first, files.begin() + end));
    }
    detector_->UnInit(0);
    Summary();
    // The exit status looks at black files alone; failures of single files appear in the error
    // count.
    return black_ ? kExitBlack : kExitClean;
  }

  bool LoadSignFiles() {
    // Running without sign files is allowed and counts as success.
    if (options_.signFiles.empty()) return true;
    std::vector<WString> paths;
    for (const std::string& file : options_.signFiles) paths.push_back(FromFsPath(file));
    std::vector<SignFileEntry> entries;
    // A second loop on purpose: the pointers are taken once paths has stopped growing, as growth
    // could move the strings.
    for (const WString& path : paths) entries.push_back({path.c_str(), 0});
    SignFileList list{sizeof(SignFileList), entries.data(), static_cast<uint32_t>(entries.size()), 0, nullptr, 0, 0};
    const HRESULT hr = manager_->LoadSignFiles(&list);
    // Entries are checked even when the call as a whole succeeded. A single bad file is then named
    // on stderr and the scan goes on with the others.
    for (size_t i = 0; i < entries.size(); ++i) {
      if (FAILED(entries[i].result)) {
        std::fprintf(stderr, "zqbw scan: sign file %s not loaded (0x%08X)\n", options_.signFiles[i].c_str(),
                     static_cast<uint32_t>(entries[i].result));
      }
    }
    return SUCCEEDED(hr);
  }

  void ScanBatch(const std::vector<std::string>& files) {
    std::vector<WString> paths;
    for (const std::string& file : files) paths.push_back(FromFsPath(file));
    std::vector<Verdict> verdicts(files.size());
    std::vector<NetDetectFileItem> items;
    // Holds indexes into files. If the local step decides files 0 and 2 of four, undecided is {1,
    // 3}, and items[1] and netVerdicts[1] both belong to file 3.
    std::vector<size_t> undecided;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!LocalVerdict(paths[i], verdicts[i])) undecided.push_back(i);
    }
    for (size_t i : undecided) items.push_back({sizeof(NetDetectFileItem), nullptr, paths[i].c_str(), nullptr, 0, 0});
    if (!items.empty()) {
      std::vector<Verdict> netVerdicts;
      // The cloud step starts from the local verdicts, so a file without an answer keeps its local
      // result code.
      for (size_t i : undecided) netVerdicts.push_back(verdicts[i]);
      // Filled after items is complete, because the addresses would change while that vector
      // grows.
      std::vector<const NetDetectFileItem*> pointers;
      for (const NetDetectFileItem& item : items) pointers.push_back(&item);
      BatchCallback callback(items, netVerdicts);
      const NetDetectRequest request{sizeof(NetDetectRequest),
                                     pointers.data(),
                                     static_cast<uint32_t>(pointers.size()),
                                     0xFFFFFFFF,
                                     options_.fast ? kDetectTypeNoFullStage : kDetectTypeNoFastStage,
                                     nullptr};
      const NetDetectCallbackParam callbackParam{sizeof(NetDetectCallbackParam), &callback};
      const HRESULT hr = detector_->NetDetect(&request, &callbackParam);
      // Reads the answers as soon as NetDetect is back, so they must have been delivered by then.
      // A failure of the whole call is written only where the result is still 0; a more exact code
      // for the file is kept.
      for (size_t j = 0; j < undecided.size(); ++j) {
        verdicts[undecided[j]] = netVerdicts[j];
        if (FAILED(hr) && verdicts[undecided[j]].result == 0) verdicts[undecided[j]].result = hr;
      }
    }
    // Printed after the cloud step, so decided and undecided files come out in their given order,
    // and nothing of a batch shows before its query is done.
    for (size_t i = 0; i < files.size(); ++i) Report(files[i], verdicts[i]);
  }

  // True when the local engine decided the file.
  bool LocalVerdict(const WString& path, Verdict& verdict) {
    LocalDetectResult result{};
    result.size = sizeof(LocalDetectResult);
    LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, path.c_str(), &result, nullptr};
    // The code is stored even when the method returns false, so a local failure stays visible if
    // the cloud adds nothing.
    verdict.result = detector_->LocalDetect(&request);
    if (FAILED(verdict.result) || (result.status != kLocalWhite && result.status != kLocalBlack)) {
      // An undecided result can carry a name block as well, and it has to be given back on this
      // way out too.
      if (result.virusName) detector_->FreeLocalResult(result.virusName);
      return false;
    }
    verdict.status = result.status == kLocalBlack ? "black" : "white";
    verdict.signId = result.signId;
    verdict.appType = result.appType;
    if (const VirusNameBlock* block = result.virusName) {
      // The second test also keeps the subtraction below from going under zero. With offset 40 and
      // total 52 the name may take at most 12 bytes.
      if (block->nameOffset >= sizeof(VirusNameBlock) && block->nameOffset < block->totalSize) {
        const char* name = reinterpret_cast<const char*>(block) + block->nameOffset;
        verdict.virusName.assign(name, strnlen(name, block->totalSize - block->nameOffset));
      }
      // The name has been copied into the verdict by now, so the block can go.
      detector_->FreeLocalResult(result.virusName);
    }
    return true;
  }

  void Report(const std::string& path, const Verdict& verdict) {
    std::printf("%s\n", VerdictJson(path, verdict).c_str());
    ++files_;
    // The three colours do not have to add up to the number of files: "unknown" counts in none of
    // them. Errors are counted apart, so a file can be both black and an error.
    if (verdict.status == "black") ++black_;
    if (verdict.status == "white") ++white_;
    if (verdict.status == "gray") ++gray_;
    if (verdict.result < 0) ++errors_;
    if (progress_) {
      // The carriage return writes the line over the one before, and the missing newline is
      // supplied by Summary.
      std::fprintf(stderr, "\r%zu files, %.1f files/s, %zu black", files_, files_ / ElapsedSeconds(), black_);
    }
  }

  double ElapsedSeconds() const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Two equal clock readings would give 0, and the rate in Report divides by this value.
    return seconds > 0 ? seconds : 1e-9;
  }

  void Summary() {
    // Sends the buffered JSON lines out before the summary, so the two keep their order when both
    // streams go to the same place.
    std::fflush(stdout);
    if (progress_) std::fprintf(stderr, "\n");
    std::fprintf(stderr, "files: %zu, black: %zu, white: %zu, gray: %zu, errors: %zu, time: %.2f s\n", files_, black_,
                 white_, gray_, errors_, ElapsedSeconds());
  }

  // A reference, not a copy: the options in RunScan outlive the temporary Scan.
  const ScanOptions& options_;
  const std::chrono::steady_clock::time_point start_;
  const bool progress_;  // stderr is a terminal: asked once, not for every file
  ScanModuleFolder moduleFolder_;
  ZRefPtr<IZQBWDetectManager> manager_;
  ZRefPtr<IZQBWDetector> detector_;
  size_t files_ = 0, black_ = 0, white_ = 0, gray_ = 0, errors_ = 0;
};

int RunScan(const ToolArgs& args) {
  ScanOptions options;
  if (!ParseOptions(args, &options)) {
    std::fprintf(stderr, "usage: zqbw %s\n", kUsage);
    return kExitError;
  }
  return Scan(options).Run();
}

}  // namespace

ZQBW_TOOL_COMMAND("scan",
                  "scan [--fast] [--sign F.fsg]... [--config F.ini] [--url URL] [--channel N] [--key K] PATH...",
                  RunScan);
