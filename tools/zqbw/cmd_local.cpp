// zqbw local --sign FILE.fsg [--sign FILE2.fsg]... PATH...: the local black/white verdict of each
// file against the given sign files, one JSON line each.
#include <cstdio>
#include <string>

#include "com/object_factory.h"
#include "command.h"
#include "file_walk.h"
#include "json_text.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "zqbw/izq_local_bw_detector.h"

namespace {

// Runs the local engine alone over the files, with no cloud step after it. RunLocal splits the
// arguments, starts the engine, appends the sign files and then asks for one verdict per file,
// which VerdictJson turns into a line. The order matters: the sign files go in after Init and
// before the first Detect, and the engine is shut down on the paths that leave after a successful
// start.
constexpr char kUsage[] = "usage: zqbw local --sign FILE.fsg [--sign FILE2.fsg]... PATH...\n";
// One hour: 60 * 60 * 1000 ms. Both validity fields of the options get it.
constexpr uint32_t kValidityMs = 3600000;

const char* VerdictOf(uint32_t status) {
  switch (status) {
    case kLocalNoVerdict:
      return "gray";
    case kLocalWhite:
      return "white";
    case kLocalBlack:
      return "black";
    case kLocalKindNotSupported:
      return "unsupported";
    default:
      return "not examined";
  }
}

// The numbers go through fixed buffers, the path and the names through std::string. With 32-bit
// values head needs at most 53 characters of its 96 and tail 118 of its 160, while a path has no
// such limit.
std::string VerdictJson(const std::string& path, HRESULT hr, const LocalDetectResult& r) {
  char head[96];
  std::snprintf(head, sizeof head, ",\"result\":\"0x%08X\",\"status\":%u,\"verdict\":", static_cast<uint32_t>(hr),
                r.status);
  char tail[160];
  std::snprintf(tail, sizeof tail,
                ",\"signId\":%u,\"type\":%u,\"pos1\":%u,\"pos2\":%u,\"value1\":\"0x%08X\",\"value2\":\"0x%08X\"",
                r.signId, r.fileTypeCode, r.fileTypeCode, r.pos2, r.value1, r.value2);
  // A missing name block prints as a bare null, so it differs from a block with an empty name,
  // which prints as "".
  const std::string virusName =
      r.virusName ? JsonQuote(reinterpret_cast<const char*>(r.virusName) + r.virusName->nameOffset) : "null";
  return "{\"path\":" + JsonQuote(path) + head + JsonQuote(VerdictOf(r.status)) + tail + ",\"virusName\":" + virusName +
         ",\"appType\":" + std::to_string(r.appType) + "}";
}

int RunLocal(const ToolArgs& args) {
  ToolArgs signFiles;
  ToolArgs paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sign" && i + 1 < args.size()) {
      signFiles.push_back(args[++i]);
    } else {
      paths.push_back(args[i]);
    }
  }
  if (signFiles.empty() || paths.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  ZRefPtr<IZQLocalBWDetector> engine;
  const LocalDetectOptions options{sizeof options, nullptr, nullptr, kValidityMs, kValidityMs, 0, 0};
  // Init runs only when the object was created, since || stops at the first failure.
  if (FAILED(CreateHelperObject(CLSID_ZQLocalBWDetectorImpl, engine.put_void())) || FAILED(engine->Init(&options))) {
    std::fprintf(stderr, "zqbw: the local engine could not start\n");
    return 1;
  }
  for (const std::string& signFile : signFiles) {
    // The first sign file that fails ends the run, so no verdict is ever given from part of the
    // requested signs. The engine is already started here and must be shut down before leaving.
    if (FAILED(engine->AppendSignFile(kSignFileTypeFsg, FromFsPath(signFile).c_str()))) {
      std::fprintf(stderr, "zqbw: %s is not a readable fsg file\n", signFile.c_str());
      engine->UnInit();
      return 1;
    }
  }
  for (const std::string& path : ExpandFileArguments(paths)) {
    const WString widePath = FromFsPath(path);
    LocalDetectResult result{};
    // The size is set after the zeroing, which would otherwise wipe it.
    result.size = sizeof result;
    LocalDetectRequest request{sizeof request, nullptr, widePath.c_str(), &result, nullptr};
    const HRESULT hr = engine->Detect(&request);
    std::printf("%s\n", VerdictJson(path, hr, result).c_str());
    // The name block is released after the line is printed, because VerdictJson reads the name out
    // of it.
    engine->FreeBuffer(result.virusName);
  }
  engine->UnInit();
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("local",
                  "local --sign FILE.fsg [--sign FILE.fsg]... PATH...   local verdict of each file, one JSON line each",
                  RunLocal);
