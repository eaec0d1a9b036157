// The trust provider: what WinVerifyTrust with the generic Authenticode action (embedded
// signatures) and with the driver action over a catalog member does, on libcrypto. The state it
// returns stands in for the provider data the WTHelper calls walk: signers, each with its chain.
#pragma once

#include "platform/authenticode_signature.h"
#include "platform/image_source.h"
#include "platform/trust_settings.h"

// The embedded signature of an image, judged against the roots.
TrustState VerifyEmbeddedSignature(ZImageSource& image, X509_STORE* roots);
TrustState VerifyEmbeddedFile(WStringView path, const TrustSettings& settings);

struct CatalogVerdict {
  bool attempted = false;  // a catalog listed the file's hash and was judged
  TrustState state;        // of the catalog that verified, else of the last one tried
  std::string catalogPath;
};

// Looks the file's hash up in the catalog folder and judges each catalog listing it, in name order,
// until one verifies.
CatalogVerdict VerifyCatalogFile(WStringView path, const TrustSettings& settings);

// True when the file is a PE image whose security directory is set (an embedded signature is
// claimed); the choice between the embedded and the catalog check.
bool ImageClaimsEmbeddedSignature(WStringView path);
