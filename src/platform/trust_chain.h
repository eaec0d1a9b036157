// Does the chain reach a trusted root: a chain from the signer's certificate to a certificate of a
// root bundle, with the message's certificates as untrusted intermediates, checked at the
// verification time for the purpose of the signature. Revocation is never checked and nothing is
// fetched: a chain is built only from what the message and the bundle hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/trust_openssl.h"
#include "platform/trust_results.h"
#include "platform/wide_string.h"

enum class CertUsage { kCodeSigning, kTimeStamping };

// The certificates of a PEM bundle file as a store; an empty store when the file is missing or
// unreadable, so that nothing verifies as trusted. Loaded bundles are kept per path and reloaded
// when the file changes.
std::shared_ptr<X509_STORE> LoadRootBundle(WStringView path);

struct ChainResult {
  TrustOutcome outcome = TrustOutcome::kChaining;
  std::vector<X509Ptr> chain;  // leaf first, then each issuer as far as the chain was built
};

ChainResult BuildChain(X509* leaf, STACK_OF(X509) * untrusted, X509_STORE* roots, int64_t verifyTime, CertUsage usage);

// The time an ASN.1 time stands for, in seconds since 1970; false when it does not decode.
bool AsnTimeToUnix(const ASN1_TIME* time, int64_t& out);
