/*
 * Turns a PEM bundle into a store of roots and lets libcrypto build and verify a chain from a leaf
 * to it, reduced to one TrustOutcome. The map of loaded stores in LoadRootBundle is the state
 * threads share, under its own mutex; BuildChain keeps nothing between calls. BuildChain takes the
 * store as a raw pointer, so its caller must hold the shared_ptr until the call returns.
 */
#include "platform/trust_chain.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/logger.h"
#include "platform/paths.h"

namespace {

// The time and size are the stamp the store was loaded under. Size -1 means no regular file, so a
// missing bundle differs from an empty one of size 0.
struct LoadedBundle {
  int64_t modified = 0;
  int64_t size = -1;
  std::shared_ptr<X509_STORE> store;
};

std::shared_ptr<X509_STORE> MakeStore(const std::string& path, bool exists) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  if (exists && X509_STORE_load_file(store.get(), path.c_str()) != 1) {
    LogPrint(GetLogger(), LOG_WARNING, "TrustChain", "root bundle %s unreadable; no root is trusted", path.c_str());
    // A failed load may already have added some certificates, so a fresh store replaces the partly
    // filled one.
    std::shared_ptr<X509_STORE> empty(X509_STORE_new(), X509_STORE_free);
    store = empty;
  }
  ERR_clear_error();
  return store;
}

// A self-signed leaf outside the store gives kUntrustedRoot, while an issuer found nowhere falls
// to the default, kChaining.
TrustOutcome OutcomeOfVerifyError(int error) {
  switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return TrustOutcome::kUntrustedRoot;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TrustOutcome::kExpired;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return TrustOutcome::kCertSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return TrustOutcome::kBasicConstraints;
    case X509_V_ERR_INVALID_PURPOSE:
      return TrustOutcome::kWrongUsage;
    default:
      return TrustOutcome::kChaining;
  }
}

// A certificate that names extended key usages must allow the purpose; one without them allows
// every purpose. Every certificate of the chain restricts the ones below it.
bool ChainAllowsUsage(const std::vector<X509Ptr>& chain, CertUsage usage) {
  const uint32_t wanted = usage == CertUsage::kCodeSigning ? XKU_CODE_SIGN : XKU_TIMESTAMP;
  for (const auto& cert : chain) {
    if (!(X509_get_extension_flags(cert.get()) & EXFLAG_XKUSAGE)) continue;
    if (!(X509_get_extended_key_usage(cert.get()) & (wanted | XKU_ANYEKU))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<X509_STORE> LoadRootBundle(WStringView path) {
  static std::mutex lock;
  static std::map<std::string, LoadedBundle> bundles;
  const std::string fsPath = ToFsPath(path);
  struct stat info {};
  const bool exists = !fsPath.empty() && stat(fsPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  // The stamp is taken before the load: a file changed in between has another stamp at the next
  // call and is loaded again.
  const int64_t modified = exists ? int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec : 0;
  const int64_t size = exists ? int64_t{info.st_size} : -1;

  std::lock_guard<std::mutex> guard(lock);
  LoadedBundle& bundle = bundles[fsPath];
  // A store that could not be allocated is tried again on the next call. Replacing a store leaves
  // the old one alive for callers still holding it.
  if (!bundle.store || bundle.modified != modified || bundle.size != size) {
    bundle.store = MakeStore(fsPath, exists);
    bundle.modified = modified;
    bundle.size = size;
  }
  return bundle.store;
}

ChainResult BuildChain(X509* leaf, STACK_OF(X509) * untrusted, X509_STORE* roots, int64_t verifyTime, CertUsage usage) {
  ChainResult result;
  // The leaf alone stays the chain when the context cannot be set up or nothing was built.
  result.chain.push_back(ShareCertificate(leaf));
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || !roots || X509_STORE_CTX_init(context.get(), roots, leaf, untrusted) != 1) {
    result.outcome = TrustOutcome::kInternalError;
    return result;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(verifyTime));
  X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  const bool verified = X509_verify_cert(context.get()) == 1;

  // The chain as far as it was built, also when it failed: the names of an untrusted chain are
  // reported too.
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
  if (built && sk_X509_num(built) > 0) {
    result.chain.clear();
    // The stack belongs to the context, so each certificate gets its own reference to outlive it.
    for (int i = 0; i < sk_X509_num(built); ++i) result.chain.push_back(ShareCertificate(sk_X509_value(built, i)));
  }
  if (!verified) {
    result.outcome = OutcomeOfVerifyError(X509_STORE_CTX_get_error(context.get()));
  } else {
    // Usage is judged only once the chain has verified: an expired chain with a wrong usage
    // reports kExpired.
    result.outcome = ChainAllowsUsage(result.chain, usage) ? TrustOutcome::kTrusted : TrustOutcome::kWrongUsage;
  }
  ERR_clear_error();
  return result;
}

bool AsnTimeToUnix(const ASN1_TIME* time, int64_t& out) {
  struct tm parts {};
  // ASN1_TIME_to_tm takes a null time as the current time, so null is refused first.
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return false;
  // The parts are in UTC; mktime would shift them by the local time zone.
  out = static_cast<int64_t>(timegm(&parts));
  return true;
}
