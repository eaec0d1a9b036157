// zqbw verify PATH...: the signature verdict of each file as one JSON line, with the trust result and
// the certificate names the file-info computation works from.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "fileinfo/signature_check.h"
#include "fileinfo/signature_verifier.h"
#include "platform/trust_provider.h"

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The signed kind the file-info record reports: a signer string makes the file signed.
const char* SourceOf(bool embedded, const std::vector<WString>& names) {
  if (SelectSignerNames(names).sendSign.empty()) return "none";
  return embedded ? "embedded" : "catalog";
}

void PrintVerdict(ZSignatureVerifier& verifier, const std::string& path) {
  const WString widePath = Utf8ToWide(path);
  const bool embedded = ImageClaimsEmbeddedSignature(widePath);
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
    signers += JsonString(WideToUtf8(name));
  }
  std::printf("{\"path\":%s,\"result\":\"0x%08X\",\"source\":\"%s\",\"signers\":[%s]}\n", JsonString(path).c_str(),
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
    *setting = Utf8ToWide(args[i]);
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
