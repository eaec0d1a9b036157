// zqbw info [--fast] [--force] PATH...: the file-info record of each file as one JSON line.
// zqbw type PATH...: the exported file-type number of each file.
#include <cstdio>
#include <string>

#include "command.h"
#include "file_walk.h"
#include "fileinfo/file_info_class.h"
#include "fileinfo/file_info_request.h"
#include "fileinfo/get_file_detected_info.h"
#include "json_text.h"
#include "platform/hex_digits.h"
#include "platform/paths.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_file_info.h"

namespace {

// Prints file facts as JSON lines through two commands that share only the path expansion and JSON
// quoting. RunInfo sets up one computation, asks it about the files in turn and hands the record
// with both status codes to InfoJson, which builds the line. RunType takes the shorter way through
// the exported interface and prints just a number. A file that fails still gets its line, and the
// loop goes on to the next one.
std::string Format(const char* format, uint32_t value) {
  // The longest text the callers ask for is "0x" and eight digits, 10 characters and the ending
  // zero, so 16 bytes are enough.
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// With no info object the line is built from a fresh default record. It therefore has the same
// fields for a failed file, and ret and result tell the failure apart from real values.
std::string InfoJson(const std::string& path, HRESULT ret, HRESULT result, IZQFileInfo* info) {
  const FileDetectedInfo record = info ? *info->GetRecord() : NewFileDetectedInfo();
  const uint8_t* extra = info ? info->GetExtraData() : nullptr;
  std::string signs;
  // The comma goes before each value but the first, so no trailing comma has to be cut: values 10
  // and 11 become "0000000A","0000000B".
  for (uint32_t i = 0; i < 16; ++i) signs += (i ? ",\"" : "\"") + Format("%08X", record.sign[i]) + "\"";
  return "{\"path\":" + JsonQuote(path) + ",\"ret\":\"" + Format("0x%08X", static_cast<uint32_t>(ret)) +
         "\",\"result\":\"" + Format("0x%08X", static_cast<uint32_t>(result)) +
         "\",\"size\":" + std::to_string(record.fileSize) + ",\"kind\":" + std::to_string(record.fileKind) +
         ",\"crc32\":\"" + Format("%08X", record.crc32) + "\",\"md5\":\"" +
         HexText(record.md5, sizeof record.md5, HexCase::kUpper) + "\",\"signMask\":\"" +
         Format("%08X", record.signPresentMask) + "\",\"signs\":[" + signs + "],\"peAnomaly\":\"" +
         Format("%08X", record.peAnomalyFlags) + "\",\"flags\":\"" + Format("%04X", record.flags) +
         "\",\"evalMask\":\"" + Format("%04X", record.evaluatedMask) + "\",\"extra\":\"" +
         (extra ? HexText(extra, info->GetExtraSize(), HexCase::kUpper) : std::string()) + "\"}";
}

int RunInfo(const ToolArgs& args) {
  bool fast = false;
  bool force = false;
  ToolArgs paths;
  // The two switches may stand anywhere, also after a path, because the paths are collected first
  // and worked on after the loop.
  for (const std::string& arg : args) {
    if (arg == "--fast") {
      fast = true;
    } else if (arg == "--force") {
      force = true;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: zqbw info [--fast] [--force] PATH...\n");
    return 2;
  }
  // One computation serves all the files, so Init runs once and a failure there ends the command
  // before a line is printed.
  ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
  const FileInfoOptions options{sizeof(FileInfoOptions), 0, nullptr};
  if (FAILED(computation->Init(&options))) {
    std::fprintf(stderr, "zqbw: the file-info computation could not start\n");
    return 1;
  }
  for (const std::string& path : ExpandFileArguments(paths)) {
    // The request holds just a pointer into this string, so the string must live until GetInfoEx
    // has returned.
    const WString widePath = FromFsPath(path);
    FileInfoRequest request = DefaultFileInfoRequest(fast ? kRequestSignsOnly : kRequestEverything);
    request.path = widePath.c_str();
    request.force = force ? 1 : 0;
    // Declared inside the loop so that it starts out null for each file. A failed call then cannot
    // print the record of the file before.
    ZRefPtr<IZQFileInfo> info;
    HRESULT result = 0;
    const HRESULT ret = computation->GetInfoEx(&request, info.put(), &result);
    std::printf("%s\n", InfoJson(path, ret, result, info.get()).c_str());
  }
  // Failures of single files show in their lines and do not change the exit status.
  return 0;
}

int RunType(const ToolArgs& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: zqbw type PATH...\n");
    return 2;
  }
  ZRefPtr<IZQBWFileInfo> fileInfo;
  if (FAILED(CreateZQBWFileInfo(IID_IZQBWFileInfo, fileInfo.put_void()))) return 1;
  for (const std::string& path : ExpandFileArguments(args)) {
    uint32_t type = 0;
    // The temporary wide string lives to the end of this statement, so its pointer is valid for
    // the whole call.
    const HRESULT hr = fileInfo->GetFileType(nullptr, FromFsPath(path).c_str(), &type);
    // After a failure the type is printed as 0 whatever the call left in the variable, so a reader
    // has to look at result before using type.
    std::printf("{\"path\":%s,\"result\":\"0x%08X\",\"type\":%u}\n", JsonQuote(path).c_str(), static_cast<uint32_t>(hr),
                FAILED(hr) ? 0u : type);
  }
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("info", "info [--fast] [--force] PATH...   file-info record of each file, one JSON line each",
                  RunInfo);
ZQBW_TOOL_COMMAND("type",
                  "type PATH...                       exported file-type number of each file, one JSON line each",
                  RunType);
