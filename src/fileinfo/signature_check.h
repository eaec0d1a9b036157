// The signature step of the file-info computation: runs the embedded or the catalog check of a PE
// image and turns the collected certificate names into the two signer strings of the PE extra data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileinfo/signature_verifier.h"

struct SignerStrings {
  std::string sendSign;  // UTF-8; the issuer of a two-name chain, else the certificate just below the last
  std::string recSign;   // UTF-8; the signer's own certificate
};

// Fewer than two names give two empty strings (a lone self-signed certificate names nobody).
SignerStrings SelectSignerNames(const std::vector<WString>& names);

// Owns at most one verifier, created and loaded on first use and kept until Unload.
class ZSignatureCheck {
 public:
  explicit ZSignatureCheck(TrustSettings settings = DefaultTrustSettings());
  ~ZSignatureCheck();
  ZSignatureCheck(const ZSignatureCheck&) = delete;
  ZSignatureCheck& operator=(const ZSignatureCheck&) = delete;

  // embedded: the image's security directory has both size and address set. verifyResult receives
  // the trust result (0 when no verification ran). 1, or 0 for a null path.
  int VerifySignature(const WCHAR* path, bool embedded, int32_t* verifyResult, std::string* sendSign,
                      std::string* recSign);
  // Unloads and destroys the verifier (the computation's UnInit).
  void Unload();
  // New bundles or catalog folder (a configuration change); the next check uses them.
  void SetSettings(TrustSettings settings);

 private:
  TrustSettings settings_;
  std::unique_ptr<ZSignatureVerifier> verifier_;
};
