// zqbw config: writes and reads the scrambled configuration file "zqbwdt.ini", and shows every
// value the engine's configuration interface gives after Init.
//   config pack IN.xml OUT.ini   the XML document in a ZURF container
//   config unpack IN.ini         the document of a container, on standard output
//   config show [FILE]           one "slot name: value" line per slot (default: the file beside
//                                the module, as the engine reads it)
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "command.h"
#include "common/zqwin32_file.h"
#include "config/cfg_xml.h"
#include "config/zqbwdt_cfg.h"
#include "config/zurf_container.h"
#include "platform/locked_file_update.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"

namespace {

// Printed after "usage: zqbw ", so it starts at the subcommand. The registration at the end of the
// file has its own shorter text; a new subcommand has to be added to both.
constexpr char kUsage[] = "config pack IN.xml OUT.ini | config unpack IN.ini | config show [FILE]";

// Far above any real configuration document.
constexpr size_t kMaxDocumentBytes = 64u << 20;

// Reads and packs the whole document in memory before the output is opened, so an unreadable input
// leaves an existing OUT file as it was.
int Pack(const std::string& in, const std::string& out) {
  const std::optional<std::string> text = ReadSmallFile(in, kMaxDocumentBytes);
  if (!text) {
    std::fprintf(stderr, "zqbw config: cannot read %s\n", in.c_str());
    return 1;
  }
  const std::vector<uint8_t> container = BuildZurfContainer(ByteView(text->data(), text->size()));
  // Truncation happens here, so from this point a failed write has already cost the old content.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  // One test covers the open, the write and the flush: a stream that failed to open stays failed
  // through the later calls. The flush is needed because buffered bytes may meet a full disk only
  // when they are handed to the system.
  if (!file.flush()) {
    std::fprintf(stderr, "zqbw config: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

// Opens the file through the engine's own file class and lets LoadZurfContainer fill
// request.payload, which goes to standard output only after both steps succeed.
int Unpack(const std::string& in) {
  ZRefPtr<IZQFile> file(new ZQWin32File());
  ZurfContainerRequest request;
  // The request gets a plain pointer, so file has to stay in scope until the container is loaded.
  request.stream = file.get();
  // The container is loaded only if the open succeeded, since the second operand is skipped after
  // a failure. Both failures share one message.
  if (FAILED(file->Open(Utf8ToWide(in).c_str(), 0)) || FAILED(LoadZurfContainer(&request))) {
    std::fprintf(stderr, "zqbw config: %s is no readable configuration container\n", in.c_str());
    return 1;
  }
  // Written by length and without an added newline, so redirected output holds exactly the
  // payload, zero bytes included.
  std::fwrite(request.payload.data(), 1, request.payload.size(), stdout);
  return 0;
}

// Keeps a null pointer apart from an empty string: the first prints as "(null)", the second as
// nothing after the slot name.
std::string Text(const WCHAR* text) { return text ? WideToUtf8(text) : "(null)"; }

// Gives the count, then the URLs separated by blanks: two entries "a" and "b" print as "2 a b". A
// list with no entries prints "0", a null list "(null)".
std::string List(const BackupUrlInfo* info) {
  if (!info) return "(null)";
  std::string out = std::to_string(info->count);
  for (uint32_t i = 0; i < info->count; ++i) out += " " + Text(info->urls[i]);
  return out;
}

// Pads to eight digits, so the result is always ten characters, and with the terminator it fits
// buf. The machine id line in Show cuts the text at a fixed position and depends on that width.
std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

// Joins the items with single blanks, in the set's own iteration order. An empty set gives an
// empty string, so such a slot line ends right after its "for: " label.
template <typename Set>
std::string Joined(const Set& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    // The choice has to be made at compile time: std::to_string has no overload for WString, and
    // WideToUtf8 is meant for text, so an ordinary if would need both branches to compile for
    // either item type.
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, WString>) {
      out += WideToUtf8(item);
    } else {
      out += std::to_string(item);
    }
  }
  return out;
}

// Puts the value returned for a null channel first, then the channels of the table. With 1 for
// null and an entry "x" of 3 the text is "default 1; x=3".
std::string ScanCtl(IZQbwdtCfg* cfg, const CfgTables& tables) {
  std::string out = "default " + std::to_string(cfg->GetScanCtl(nullptr));
  for (const auto& [channel, ctl] : tables.scanCtl) out += "; " + WideToUtf8(channel) + "=" + std::to_string(ctl);
  return out;
}

// Separates channels with "; " and the extensions within a channel with blanks: "x=a b; y=c". No
// channels give an empty string.
std::string Emergency(const CfgTables& tables) {
  std::string out;
  for (const auto& [channel, extensions] : tables.emergency) {
    if (!out.empty()) out += "; ";
    out += WideToUtf8(channel) + "=" + Joined(extensions);
  }
  return out;
}

std::string WhiteZqg(IZQbwdtCfg* cfg) {
  std::u16string url;
  int version = 0;
  // A false return ends here with "0", so url and version are printed only when the call reports
  // that it has them.
  if (!cfg->GetWhiteZqgInfo(&url, &version)) return "0";
  return "1 version " + std::to_string(version) + " url " + WideToUtf8(url);
}

// One output line of "config show". The value is a function rather than a string, so the getter
// behind it runs only when the line is printed.
struct SlotLine {
  int slot;
  const char* name;
  std::function<std::string()> value;
};

// Prints what the configuration object answers after Init, so defaults appear along with values
// from the file. An empty path stands for the default file. A named file that cannot be read
// brings a warning but not an error exit, and the listing still follows.
int Show(const std::string& path) {
  // The engine takes a missing or damaged file for no file; a user who named one should hear it.
  if (!path.empty() && !LoadCfgFile(Utf8ToWide(path)).root) {
    std::fprintf(stderr, "zqbw config: %s holds no readable configuration; every value is its default\n", path.c_str());
  }
  auto cfg = std::make_unique<ZQbwdtCfgEx>();
  // The converted path is a temporary that lives until the end of this statement, so its pointer
  // is good for the Init call but must not be kept in a variable here.
  const HRESULT init = cfg->Init(path.empty() ? nullptr : Utf8ToWide(path).c_str());
  if (FAILED(init)) {
    std::fprintf(stderr, "zqbw config: Init failed with %s\n", Hex(static_cast<uint32_t>(init)).c_str());
    return 1;
  }
  IZQbwdtCfg* c = cfg.get();
  // Taken after Init, so it reflects the loaded configuration. The slots that answer per channel
  // or per item are printed from this copy, because calling them would give the answer for one
  // argument only.
  const CfgTables tables = cfg->SnapshotTables();
  auto num = [](uint32_t v) { return std::to_string(v); };
  // The functions capture locals of Show by reference, so the array must not outlive this call.
  // Slots marked "(action)" are listed but not called, which keeps a listing from triggering their
  // work. A new slot needs its number and name typed by hand, as nothing ties them to the
  // interface.
  const SlotLine lines[] = {
      {3, "Init", [&] { return Hex(static_cast<uint32_t>(init)); }},
      {4, "UnInit", [] { return std::string("(at the end)"); }},
      {5, "Reserved", [&] { return Hex(static_cast<uint32_t>(c->Reserved())); }},
      {6, "GetZqsQueryUrl", [&] { return Text(c->GetZqsQueryUrl()); }},
      {7, "GetQueryUrl", [&] { return Text(c->GetQueryUrl()); }},
      {8, "GetQueryUrlList", [&] { return List(c->GetQueryUrlList()); }},
      {9, "GetUploadFileUrl", [&] { return Text(c->GetUploadFileUrl()); }},
      {10, "GetUploadFileUrlList", [&] { return List(c->GetUploadFileUrlList()); }},
      {11, "GetUploadSignUrl", [&] { return Text(c->GetUploadSignUrl()); }},
      {12, "GetMaxZip", [&] { return num(c->GetMaxZip()); }},
      {13, "GetGrayValidTime", [&] { return num(c->GetGrayValidTime()); }},
      {14, "GetSafeValidTime", [&] { return num(c->GetSafeValidTime()); }},
      {15, "GetUpSignLogInterval", [&] { return num(c->GetUpSignLogInterval()); }},
      {16, "GetUpBlackLogInterval", [&] { return num(c->GetUpBlackLogInterval()); }},
      {17, "GetFalseSignInterval", [&] { return num(c->GetFalseSignInterval()); }},
      {18, "GetMinDoFalse", [&] { return num(c->GetMinDoFalse()); }},
      {19, "GetZqsGrayValidTime", [&] { return num(c->GetZqsGrayValidTime()); }},
      {20, "GetCheckFsgInterval", [&] { return num(c->GetCheckFsgInterval()); }},
      {21, "GetUpMd5ValidTime", [&] { return num(c->GetUpMd5ValidTime()); }},
      {22, "GetUpFileValidTime", [&] { return num(c->GetUpFileValidTime()); }},
      {23, "GetTmpWSignValidTime", [&] { return num(c->GetTmpWSignValidTime()); }},
      {24, "GetBlackSignValidTime", [&] { return num(c->GetBlackSignValidTime()); }},
      {25, "GetMaxTmpDir", [&] { return num(c->GetMaxTmpDir()); }},
      {26, "GetOnceQuery", [&] { return num(c->GetOnceQuery()); }},
      {27, "GetMFFT", [&] { return num(c->GetMFFT()); }},
      {28, "GetLimitFileSize", [&] { return num(c->GetLimitFileSize()); }},
      {29, "GetBigFileSpeed", [&] { return num(c->GetBigFileSpeed()); }},
      {30, "GetSmallFileSpeed", [&] { return num(c->GetSmallFileSpeed()); }},
      {31, "GetMaxUploadSize", [&] { return num(c->GetMaxUploadSize()); }},
      {32, "GetWhiteFsgUrl", [&] { return Text(c->GetWhiteFsgUrl()); }},
      {33, "GetWnFsgFile", [&] { return Text(c->GetWnFsgFile()); }},
      {34, "GetWbFsgFile", [&] { return Text(c->GetWbFsgFile()); }},
      {35, "GetWdFsgFile", [&] { return Text(c->GetWdFsgFile()); }},
      {36, "GetWdSsgFile", [&] { return Text(c->GetWdSsgFile()); }},
      {37, "GetZqsgCacheFile", [&] { return Text(c->GetZqsgCacheFile()); }},
      {38, "GetTempDir", [&] { return Text(c->GetTempDir()); }},
      {39, "GetFSignDir", [&] { return Text(c->GetFSignDir()); }},
      {40, "GetGwMd5CacheFile", [&] { return Text(c->GetGwMd5CacheFile()); }},
      {41, "GetWNameCacheFile", [&] { return Text(c->GetWNameCacheFile()); }},
      {42, "GetFalseConfigUrl", [&] { return Text(c->GetFalseConfigUrl()); }},
      {43, "GetProxyFfsgUrl", [&] { return Text(c->GetProxyFfsgUrl()); }},
      {44, "CheckCanQuery", [&] { return "0 for: " + Joined(tables.limitedQuery); }},
      {45, "CheckUseNameCache", [&] { return "1 for: " + Joined(tables.useNameCache); }},
      {46, "CheckLimitUpload", [&] { return "0 for: " + Joined(tables.noLimitUpload); }},
      {47, "IsUpSignLogEnabled", [&] { return num(c->IsUpSignLogEnabled()); }},
      {48, "IsUpBlackLogEnabled", [&] { return num(c->IsUpBlackLogEnabled()); }},
      {49, "UpdateConfigByServer", [] { return std::string("(action)"); }},
      {50, "ReviseIFRNetStatus", [] { return std::string("(action)"); }},
      {51, "ResetIFRNetStatusTime", [] { return std::string("(action)"); }},
      {52, "GetIFRNetStatus", [&] { return num(c->GetIFRNetStatus()); }},
      {53, "GetDynamicCacheFile", [&] { return Text(c->GetDynamicCacheFile()); }},
      {54, "SetFalseSignInterval", [] { return std::string("(action)"); }},
      {55, "CheckNoFsgScan", [&] { return num(c->CheckNoFsgScan()); }},
      {56, "GetInfoCtrlUrl", [&] { return Text(c->GetInfoCtrlUrl()); }},
      {57, "GetInfoCtrl2Url", [&] { return Text(c->GetInfoCtrl2Url()); }},
      {58, "GetProductId", [&] { return num(c->GetProductId()); }},
      {59, "GetInfocUrl", [&] { return Text(c->GetInfocUrl()); }},
      {60, "GetMachineIdString", [&] { return std::string(c->GetMachineIdString()); }},
      {61, "GetMachineIdBytes",
       [&] {
         // Hex gives "0x0000001F" for the byte 0x1F, and substr(8) keeps "1F". Sixteen bytes
         // therefore become 32 digits without separators.
         std::string out;
         for (int i = 0; i < 16; ++i) out += Hex(c->GetMachineIdBytes()[i]).substr(8);
         return out;
       }},
      {62, "GetLocalScanCtl", [&] { return num(c->GetLocalScanCtl()); }},
      {63, "GetMinAddFileInfo", [&] { return num(c->GetMinAddFileInfo()); }},
      {64, "GetScanCtl", [&] { return ScanCtl(c, tables); }},
      {65, "GetMaxUploadCount",
       [&] {
         // Asks once with 0 and once with 0x500000, which is the 5242880 named in the text. If the
         // size at which the answer changes moves, both the argument and the text have to follow.
         return num(c->GetMaxUploadCount(0)) + " below 5242880 bytes, else " + num(c->GetMaxUploadCount(0x500000));
       }},
      {66, "CheckEmergQuery", [&] { return Emergency(tables); }},
      {67, "GetQueryUpFileValidTime", [&] { return num(c->GetQueryUpFileValidTime()); }},
      {68, "GetPostInfoCtrlUrl", [&] { return Text(c->GetPostInfoCtrlUrl()); }},
      {69, "GetPostInfocUrl", [&] { return Text(c->GetPostInfocUrl()); }},
      {70, "GetAppTypeCacheFile", [&] { return Text(c->GetAppTypeCacheFile()); }},
      {71, "GetIpQueryUrl", [&] { return Text(c->GetIpQueryUrl()); }},
      {72, "GetPreventUrl", [&] { return Text(c->GetPreventUrl()); }},
      {73, "GetWhiteZqgInfo", [&] { return WhiteZqg(c); }},
      {74, "GetRunLogicThreadInterval", [&] { return num(c->GetRunLogicThreadInterval()); }},
      {75, "GetCtrlUpdateInterval", [&] { return num(c->GetCtrlUpdateInterval()); }},
      {76, "GetRemoteCtrlUrl", [&] { return Text(c->GetRemoteCtrlUrl()); }},
      {77, "GetAppTypeUpdateInterval", [&] { return num(c->GetAppTypeUpdateInterval()); }},
      {78, "GetAppTypeUrl", [&] { return Text(c->GetAppTypeUrl()); }},
      {79, "GetAppTypeCfgFile", [&] { return Text(c->GetAppTypeCfgFile()); }},
      {80, "GetMergeZqgInterval", [&] { return num(c->GetMergeZqgInterval()); }},
      {81, "GetInfocCtrlUrl", [&] { return Text(c->GetInfocCtrlUrl()); }},
      {82, "CheckCanZqsQuery", [&] { return "0 for: " + Joined(tables.limitedZqsQuery); }},
      {83, "GetZnsQueryUrl", [&] { return Text(c->GetZnsQueryUrl()); }},
      {84, "GetZnsQueryUrlList", [&] { return List(c->GetZnsQueryUrlList()); }},
      {85, "IsZnsEnabled", [&] { return num(c->IsZnsEnabled()); }},
      {86, "GetMaxCalcMd5", [&] { return num(c->GetMaxCalcMd5()); }},
      {87, "GetMaxCalcPeMd5", [&] { return num(c->GetMaxCalcPeMd5()); }},
      {88, "GetCloseCloudFlag", [&] { return num(c->GetCloseCloudFlag()); }},
      {89, "GetFileUploadDbFile", [&] { return Text(c->GetFileUploadDbFile()); }},
      {90, "GetBaseDbFile", [&] { return Text(c->GetBaseDbFile()); }},
  };
  // Each getter runs here, in slot order. The returned string is a temporary that lasts until
  // printf is done, so its c_str() is valid for the call.
  for (const SlotLine& line : lines) std::printf("%d %s: %s\n", line.slot, line.name, line.value().c_str());
  // Comes after the loop because the functions above still call into cfg. This is the "(at the
  // end)" of slot 4.
  cfg->UnInit();
  return 0;
}

// Checks the argument count before looking at args[0], and passes on the result of the chosen
// subcommand. "show" without a file becomes an empty path, which Show takes as the default. Wrong
// usage exits with 2, a failed operation with 1.
int RunConfig(const ToolArgs& args) {
  if (args.size() == 3 && args[0] == "pack") return Pack(args[1], args[2]);
  if (args.size() == 2 && args[0] == "unpack") return Unpack(args[1]);
  if (!args.empty() && args.size() <= 2 && args[0] == "show") return Show(args.size() == 2 ? args[1] : std::string());
  std::fprintf(stderr, "usage: zqbw %s\n", kUsage);
  return 2;
}

}  // namespace

ZQBW_TOOL_COMMAND("config", "config pack IN.xml OUT.ini | unpack IN.ini | show [FILE]", RunConfig);
