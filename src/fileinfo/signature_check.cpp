/*
 * Verifies a file's embedded or catalog signature and picks the two signer names to report. The
 * verifier is loaded on the first check and kept until the settings change or the object is
 * unloaded.
 */
#include "fileinfo/signature_check.h"

SignerStrings SelectSignerNames(const std::vector<WString>& names) {
  SignerStrings strings;
  // Both strings stay empty. With four names, sendSign takes index 2 and recSign index 0.
  if (names.size() < 2) return strings;
  // Two names are signer and issuer; longer chains skip the root for the one just below it.
  strings.sendSign = WideToUtf8(names.size() == 2 ? names[1] : names[names.size() - 2]);
  strings.recSign = WideToUtf8(names[0]);
  return strings;
}

ZSignatureCheck::ZSignatureCheck(TrustSettings settings) : settings_(std::move(settings)) {}

ZSignatureCheck::~ZSignatureCheck() { Unload(); }

int ZSignatureCheck::VerifySignature(const WCHAR* path, bool embedded, int32_t* verifyResult, std::string* sendSign,
                                     std::string* recSign) {
  if (!path) return 0;
  if (!verifier_) {
    auto verifier = std::make_unique<ZSignatureVerifier>(settings_);
    if (FAILED(verifier->Load())) return 1;
    // Stored only after a successful Load, so a failed one is tried again on the next call.
    verifier_ = std::move(verifier);
  }
  int32_t result = 0;
  if (embedded) {
    verifier_->VerifyEmbedded(path, &result);
  } else {
    verifier_->VerifyCatalog(path, &result);
  }
  if (verifyResult) *verifyResult = result;
  std::vector<WString> names;
  verifier_->GetSigners(names);
  SignerStrings strings = SelectSignerNames(names);
  if (sendSign) *sendSign = std::move(strings.sendSign);
  if (recSign) *recSign = std::move(strings.recSign);
  return 1;
}

void ZSignatureCheck::Unload() {
  if (!verifier_) return;
  verifier_->Unload();
  verifier_.reset();
}

void ZSignatureCheck::SetSettings(TrustSettings settings) {
  // The loaded verifier was built with the old settings; dropping it makes the next check build
  // one with the new.
  Unload();
  settings_ = std::move(settings);
}
