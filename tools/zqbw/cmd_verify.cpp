// zqbw verify PATH...: the signature verdict of each file as one JSON line, with the trust result and
// the certificate names the file-info computation works from.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "fileinfo/signature_check.h"
#include "fileinfo/signature_verifier.h"
#include "json_text.h"
#include "platform/file_api.h"
#include "platform/paths.h"
#include "platform/trust_provider.h"

namespace {

// The signed kind the file-info record reports: a signer string makes the file signed.
const char* SourceOf(bool embedded, const std::vector<WString>& names) {
  if (SelectSignerNames(names).sendSign.empty()) return "none";
  return embedded ? "embedded" : "catalog";
}

bool OpensForReading(const WString& path) {
  const fileapi::ZFileHandle file(fileapi::CreateFileW(path.c_str(), fileapi::GENERIC_READ, fileapi::FILE_SHARE_READ,
                                                       nullptr, fileapi::OPEN_EXISTING, 0, nullptr));
  return file.valid();
}

void PrintVerdict(ZSignatureVerifier& verifier, const std::string& path) {
  const WString widePath = FromFsPath(path);
  // A file that cannot be opened takes the embedded check, which reports why it could not be read;
  // the catalog check would only find that no catalog lists it.
  const bool embedded = !OpensForReading(widePath) || ImageClaimsEmbeddedSignature(widePath);
  int32_t result = 0;
  if (embedded) {
    verifier.VerifyEmbedded(widePath.c_str(), &result);
  } else {
    verifier.VerifyCatalog(widePath.c_str(), &result);
  }
  std::vector<WString> names;
  verifier.GetSigners(names);
  std::string signers;
  for (const auto& name : names) {
    if (!signers.empty()) signers += ',';
    signers += JsonQuote(WideToUtf8(name));
  }
  std::printf("{\"path\":%s,\"result\":\"0x%08X\",\"source\":\"%s\",\"signers\":[%s]}\n", JsonQuote(path).c_str(),
              static_cast<uint32_t>(result), SourceOf(embedded, names), signers.c_str());
}

int RunVerify(const ToolArgs& args) {
  TrustSettings settings = DefaultTrustSettings();
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    WString* setting = arg == "--roots"           ? &settings.codeSigningRoots
                       : arg == "--catalog-roots" ? &settings.catalogRoots
                       : arg == "--catalogs"      ? &settings.catalogFolder
                                                  : nullptr;
    if (!setting) {
      paths.push_back(arg);
      continue;
    }
    if (++i == args.size()) {
      std::fprintf(stderr, "zqbw verify: %s needs a value\n", arg.c_str());
      return 2;
    }
    *setting = FromFsPath(args[i]);
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: zqbw verify [--roots FILE] [--catalog-roots FILE] [--catalogs DIR] PATH...\n");
    return 2;
  }
  ZSignatureVerifier verifier(settings);
  verifier.Load();
  for (const auto& path : paths) PrintVerdict(verifier, path);
  verifier.Unload();
  return 0;
}

}  // namespace

ZQBW_TOOL_COMMAND("verify", "verify [--roots FILE] [--catalog-roots FILE] [--catalogs DIR] PATH...", RunVerify);
