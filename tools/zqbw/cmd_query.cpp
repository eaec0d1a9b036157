// zqbw query [--fast] [--url URL] [--backup URL]... [--channel NAME] [--key KEY] PATH...: one
// cloud query call over the files, one JSON line per file in callback order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cloud/fill_net_data_info.h"
#include "cloud/net_query.h"
#include "cloud/net_result_extra.h"
#include "command.h"
#include "common/detect_result_codes.h"
#include "common/fixed_values.h"
#include "common/zqfile_creator.h"
#include "file_walk.h"
#include "fileinfo/get_file_detected_info.h"
#include "json_text.h"
#include "net/curl_data_manager.h"
#include "platform/wide_string.h"
#include "tool_config.h"

namespace {

// Sends the files to the cloud in one query and prints the answers as they come. RunQuery builds
// the header and configuration from the options, lets FillNetDataInfo complete one record per
// file, and splits the records by result code. The good ones go to Detect, whose answers reach
// PrintingCallback; the others are printed afterwards by the same ResultJson. Items, paths and
// records point at each other, so they must stay in place until the buffers are freed at the end.
constexpr char kUsage[] =
    "usage: zqbw query [--fast] [--url URL] [--backup URL]... [--channel NAME] [--key KEY] PATH...\n";
// Goes to Detect as it stands; it is not multiplied by the number of files here.
constexpr uint32_t kMsPerFile = 15000;

// The defaults make a run with nothing but paths possible; ParseOptions overwrites just what the
// user names.
struct QueryOptions {
  bool fast = false;
  std::string url = std::string("http://query") + kDefaultHostSuffix + "/query2";
  std::vector<std::string> backups;
  std::string channel = "zqbw-tool";
  std::string key = kDefaultRequestKey;
  std::vector<std::string> paths;
};

// An option that takes a value swallows the next argument whatever it looks like. As the last
// argument it has no value, falls through to the "--" test and gives the usage text, as an unknown
// option does. No path at all is refused too.
bool ParseOptions(const ToolArgs& args, QueryOptions& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--url" && hasValue) {
      options.url = args[++i];
    } else if (arg == "--backup" && hasValue) {
      options.backups.push_back(args[++i]);
    } else if (arg == "--channel" && hasValue) {
      options.channel = args[++i];
    } else if (arg == "--key" && hasValue) {
      options.key = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else {
      options.paths.push_back(arg);
    }
  }
  return !options.paths.empty();
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string ResultJson(const NetDetectFileItem* item, uint32_t queryType, const NetDetectResult& r) {
  // A record without an item or path still gives a line, with an empty path.
  const std::string path = item && item->path ? WideToUtf8(item->path) : std::string();
  return "{\"path\":" + JsonQuote(path) + ",\"result\":\"" + Hex32(static_cast<uint32_t>(r.resultCode)) +
         "\",\"status\":" + std::to_string(r.status) + ",\"level\":" + std::to_string(r.level) +
         ",\"cover\":" + std::to_string(r.cover) + ",\"appType\":" + std::to_string(r.appType) +
         ",\"signId\":" + std::to_string(r.signId) + ",\"pos1\":" + std::to_string(r.fileTypeCode) +
         ",\"pos2\":" + std::to_string(r.pos2) +
         ",\"upload\":" + ((r.flags & kNetResultFlagUpload) ? "true" : "false") +
         ",\"virusName\":" + JsonQuote(ExtraVirusName(r.extra)) + ",\"ticket\":" + JsonQuote(ExtraTicket(r.extra)) +
         ",\"queryType\":" + std::to_string(queryType) + "}";
}

class PrintingCallback final : public INetDetectCallback {
 public:
  int NotifyNetDetectResult(NetResultRecord** records, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      std::printf("%s\n", ResultJson(records[i]->item, records[i]->queryType, *records[i]->result).c_str());
    }
    // Pushes the lines out after each delivery, so a reader on a pipe sees them while the query is
    // still running.
    std::fflush(stdout);
    return 0;
  }
  int Reserved(void*, void*) override { return 0; }
};

int RunQuery(const ToolArgs& args) {
  QueryOptions options;
  if (!ParseOptions(args, options)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  ZQBWNetHttpHeader header;
  header.SetP("harrowin");
  header.SetKey(options.key.c_str());
  // The channel is the one setting checked here, before libcurl starts or a file is read, and a
  // bad one exits with 2 like a usage error.
  if (FAILED(header.SetProduct(options.channel.c_str()))) {
    std::fprintf(stderr, "zqbw: the channel may not hold '&', '=' or '%%'\n");
    return 2;
  }
  ZCurlUser curl;
  if (!curl.ok()) {
    std::fprintf(stderr, "zqbw: libcurl could not start\n");
    return 1;
  }
  std::vector<std::u16string> backups;
  for (const std::string& backup : options.backups) backups.push_back(Utf8ToWide(backup));
  ZToolConfig config(nullptr);
  config.SetQueryUrl(Utf8ToWide(options.url));
  config.SetQueryBackups(std::move(backups));

  const std::vector<std::string> files = ExpandFileArguments(options.paths);
  // All paths are converted before the items take pointers to them; a later push_back could move
  // the strings and leave those pointers dangling.
  std::vector<std::u16string> paths;
  for (const std::string& file : files) paths.push_back(Utf8ToWide(file));
  // Sized at once and never grown, since the records are given the addresses of its elements.
  std::vector<NetDetectFileItem> items(paths.size());
  // Each record has its own allocation, so growth of this vector moves the owners and not the
  // records. The raw pointers in list stay good.
  std::vector<std::unique_ptr<NetDetectData>> records;
  std::vector<NetDetectData*> list;
  for (size_t i = 0; i < paths.size(); ++i) {
    items[i] = NetDetectFileItem{sizeof(NetDetectFileItem), nullptr, paths[i].c_str(), nullptr, 0, 0};
    records.push_back(std::make_unique<NetDetectData>(&items[i]));
    list.push_back(records.back().get());
  }

  ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
  const FileInfoOptions infoOptions{sizeof(FileInfoOptions), 0, nullptr};
  if (FAILED(computation->Init(&infoOptions))) {
    std::fprintf(stderr, "zqbw: the file-info computation could not start\n");
    return 1;
  }
  ZRefPtr<ZQfileCreator> creator(new ZQfileCreator());
  // Stays 0 for the whole run: this command has no way to cancel the computation.
  const uint8_t stop = 0;
  // Must run before the split below, which reads the result code of each record. With --fast the
  // threshold argument is 0, otherwise kFullQueryThresholdNone.
  FillNetDataInfo(list.data(), static_cast<uint32_t>(list.size()), computation.get(), &stop, config.GetMaxCalcMd5(),
                  config.GetMaxCalcPeMd5(), options.fast ? 0 : kFullQueryThresholdNone, config.GetMinAddFileInfo(), 0,
                  creator.get(), nullptr, 0);
  // Files the computation could not take never reach the cloud; they are reported after the rest.
  std::vector<NetDetectData*> queried, left;
  // Keeps the order within both groups. If the second of three files fails, queried holds files 1
  // and 3 and left holds file 2.
  for (NetDetectData* record : list) (SUCCEEDED(record->result->resultCode) ? queried : left).push_back(record);

  ZQBWNetQuery query;
  query.Init(&header, nullptr, &config, nullptr, nullptr, nullptr);
  PrintingCallback callback;
  query.Detect(queried.data(), static_cast<uint32_t>(queried.size()), &callback, kMsPerFile);
  for (NetDetectData* record : left)
    std::printf("%s\n", ResultJson(record->item, record->queryType, *record->result).c_str());
  // Comes last because ResultJson reads the virus name and the ticket out of extra while the
  // callback runs.
  for (NetDetectData* record : queried) query.FreeBuffer(record->result->extra);
  // Says that the run took place; verdicts and failures of single files are found in the lines.
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("query",
                  "query [--fast] [--url URL] [--backup URL]... [--channel NAME] [--key KEY] PATH...   "
                  "cloud verdict of each file, one JSON line each",
                  RunQuery);
