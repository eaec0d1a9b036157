/*
 * Judges an image by its embedded signature or by the catalogs that list its hash, with a
 * TrustState as the result of both. The embedded path locates and decodes the signature, checks
 * the message against the roots and then compares the image hash. The catalog path starts from the
 * hash: it looks up the catalogs listing it and checks each one's own signature. The two checks
 * that take a path load their roots from the settings and hold the store while they run.
 */
#include "platform/trust_provider.h"

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>

#include "platform/authenticode_der.h"
#include "platform/authenticode_image_hash.h"
#include "platform/authenticode_locator.h"
#include "platform/catalog_index.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/trust_chain.h"

namespace {

constexpr char kLogTag[] = "TrustProvider";

TrustState StateOf(TrustOutcome outcome) {
  TrustState state;
  state.outcome = outcome;
  return state;
}

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist. Other errors,
// such as the EISDIR that Open returns for anything but a regular file, count as unreadable.
TrustOutcome OpenFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? TrustOutcome::kFileNotFound : TrustOutcome::kFileUnreadable;
}

// The signed image hash against the file's own, with the algorithm the signature names.
TrustOutcome CheckImageHash(ZImageSource& image, const PeSignatureLayout& layout, const SignedMessage& message) {
  IndirectDataDigest signedDigest;
  if (!ParseIndirectData(message.content, signedDigest)) return TrustOutcome::kUnsupportedContent;
  const EVP_MD* md = EVP_get_digestbynid(signedDigest.nid);
  if (!md) return TrustOutcome::kUnknownAlgorithm;
  // Bytes after the table are not the image that was signed.
  if (!layout.TableEndsFile(image.Size())) return TrustOutcome::kBadDigest;
  std::vector<uint8_t> actual;
  if (!ComputeImageHash(image, &layout, md, actual)) return TrustOutcome::kFileUnreadable;
  // The sizes are compared first because std::equal reads as many signed bytes as the actual hash
  // has.
  const bool same = actual.size() == signedDigest.digest.size() &&
                    std::equal(actual.begin(), actual.end(), signedDigest.digest.data());
  return same ? TrustOutcome::kTrusted : TrustOutcome::kBadDigest;
}

// One catalog: its signature against the catalog roots, and the member still listed in what was
// signed (the file may have changed since it was indexed).
TrustState JudgeCatalog(const std::string& path, const CatalogMember& member, X509_STORE* roots) {
  ZFileImageSource file;
  std::vector<uint8_t> bytes;
  if (const int error = file.Open(FromFsPath(path))) return StateOf(OpenFailure(error));
  // The size limit comes before the read, which allocates a buffer as large as the file.
  if (file.Size() > kMaxCatalogFileSize || !file.ReadRange(0, file.Size(), bytes)) {
    return StateOf(TrustOutcome::kFileUnreadable);
  }
  SignedMessage message;
  const TrustOutcome decoded = DecodeSignedMessage(ByteView(bytes), kOidCertTrustList, message);
  if (decoded != TrustOutcome::kTrusted) return StateOf(decoded);
  TrustState state = CheckSignedMessage(message, roots);
  std::vector<CatalogMember> members;
  const bool listed = ReadCatalogMembers(message.content, members) &&
                      std::find(members.begin(), members.end(), member) != members.end();
  // Only a trusted state is lowered: a catalog that no longer lists the file says nothing about
  // it, while an earlier failure keeps its own, more exact outcome.
  if (!listed && state.outcome == TrustOutcome::kTrusted) state.outcome = TrustOutcome::kNoSignature;
  return state;
}

}  // namespace

TrustState VerifyEmbeddedSignature(ZImageSource& image, X509_STORE* roots) {
  const auto layout = LocatePeSignature(image);
  if (!layout || !layout->HasSecurityDirectory()) return StateOf(TrustOutcome::kNoSignature);
  const auto blob = ReadSignatureBlob(image, *layout);
  if (!blob) return StateOf(TrustOutcome::kNoSignature);
  SignedMessage message;
  const TrustOutcome decoded = DecodeSignedMessage(ByteView(*blob), kOidSpcIndirectData, message);
  if (decoded != TrustOutcome::kTrusted) {
    ERR_clear_error();
    return StateOf(decoded);
  }
  TrustState state = CheckSignedMessage(message, roots);
  // Without signers the outcome of CheckSignedMessage stands and the image is not hashed.
  if (!state.signers.empty()) {
    // A signature whose signer checks out still fails when the image is not what was signed; the
    // image hash goes before the chain, as a changed file is the graver finding.
    const TrustOutcome hash = CheckImageHash(image, *layout, message);
    // An expired chain over a changed image becomes kBadDigest, and over an intact image stays
    // kExpired. A bad signer signature is kept, since the hash it should vouch for proves nothing
    // then.
    if (hash != TrustOutcome::kTrusted && state.outcome != TrustOutcome::kBadSignerSignature) state.outcome = hash;
  }
  ERR_clear_error();
  return state;
}

TrustState VerifyEmbeddedFile(WStringView path, const TrustSettings& settings) {
  ZFileImageSource file;
  if (const int error = file.Open(path)) return StateOf(OpenFailure(error));
  const auto roots = LoadRootBundle(settings.codeSigningRoots);
  TrustState state = VerifyEmbeddedSignature(file, roots.get());
  LogPrint(GetLogger(), LOG_NORMAL, kLogTag, "embedded %s: %s (0x%08X)", ToFsPath(path).c_str(),
           TrustOutcomeName(state.outcome), static_cast<uint32_t>(state.Result()));
  return state;
}

CatalogVerdict VerifyCatalogFile(WStringView path, const TrustSettings& settings) {
  // Every early return leaves attempted false, so a caller can tell a file that no catalog was
  // judged for from one whose catalog failed.
  CatalogVerdict verdict;
  // Without catalogs there is nothing to hash the file for: it is opened only when one exists.
  const auto index = GetCatalogIndex(settings.catalogFolder);
  if (index->DigestNids().empty()) return verdict;
  ZFileImageSource file;
  if (file.Open(path) != 0) return verdict;
  const auto layout = LocatePeSignature(file);
  const auto roots = LoadRootBundle(settings.catalogRoots);
  // The file is hashed once for each digest algorithm the index holds, as catalogs may list it
  // under different ones.
  for (const int nid : index->DigestNids()) {
    CatalogMember member{nid, {}};
    // A file without a PE layout is passed on with a null layout. A failed hash skips this
    // algorithm only.
    if (!ComputeImageHash(file, layout ? &*layout : nullptr, EVP_get_digestbynid(nid), member.digest)) continue;
    for (const auto& catalog : index->Find(member)) {
      // Each catalog overwrites the verdict of the one before. If the first of three is expired
      // and the second verifies, the second is returned and the third is not opened.
      verdict.attempted = true;
      verdict.catalogPath = catalog;
      verdict.state = JudgeCatalog(catalog, member, roots.get());
      LogPrint(GetLogger(), LOG_NORMAL, kLogTag, "catalog %s for %s: %s (0x%08X)", catalog.c_str(),
               ToFsPath(path).c_str(), TrustOutcomeName(verdict.state.outcome),
               static_cast<uint32_t>(verdict.state.Result()));
      if (verdict.state.outcome == TrustOutcome::kTrusted) {
        ERR_clear_error();
        return verdict;
      }
    }
  }
  ERR_clear_error();
  return verdict;
}

bool ImageClaimsEmbeddedSignature(WStringView path) {
  ZFileImageSource file;
  // A file that cannot be opened gives the same answer as an unsigned one. True says only that a
  // signature is claimed; nothing is decoded or verified here.
  if (file.Open(path) != 0) return false;
  const auto layout = LocatePeSignature(file);
  return layout && layout->HasSecurityDirectory();
}
