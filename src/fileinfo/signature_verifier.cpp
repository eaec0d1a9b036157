/*
 * Runs a file through the embedded or the catalog signature check and keeps the certificate names
 * the latest check collected. Load has to come first, since a check on an unloaded object returns
 * E_FAIL. Both checks empty the name list before anything else, so names do not carry over from
 * one file to the next, and GetSigners copies out what the last one left. A std::exception is
 * logged and becomes E_FAIL.
 */
#include "fileinfo/signature_verifier.h"

#include <exception>

#include "platform/logger.h"
#include "platform/cert_names.h"
#include "platform/trust_provider.h"
#include "platform/trust_results.h"

namespace {

constexpr char kLogTag[] = "ZSignatureVerifier";

}  // namespace

ZSignatureVerifier::ZSignatureVerifier(TrustSettings settings) : settings_(std::move(settings)) {}

HRESULT ZSignatureVerifier::Load() {
  names_.clear();
  loaded_ = true;
  return S_OK;
}

// Leaves the names in place, so GetSigners still answers after an unload; the next Load clears
// them.
HRESULT ZSignatureVerifier::Unload() {
  if (!loaded_) return E_FAIL;
  loaded_ = false;
  return S_OK;
}

void ZSignatureVerifier::GetSigners(std::vector<WString>& list) const {
  list.insert(list.end(), names_.begin(), names_.end());
}

// Chains follow one another without a separator: two signers with chains of three and two
// certificates give five names.
void ZSignatureVerifier::CollectSignerNames(const TrustState& state) {
  names_.clear();
  for (const auto& signer : state.signers) {
    for (const auto& cert : signer.chain) names_.push_back(CertSimpleDisplayName(cert.get()));
  }
}

HRESULT ZSignatureVerifier::VerifyEmbedded(const WCHAR* path, int32_t* result) {
  names_.clear();
  if (!loaded_ || !path || !result) return E_FAIL;
  try {
    const TrustState state = VerifyEmbeddedFile(WStringView(path), settings_);
    *result = state.Result();
    // An embedded signature that fails still names its signers; only a missing one names none.
    if (state.outcome != TrustOutcome::kNoSignature) CollectSignerNames(state);
    return state.outcome == TrustOutcome::kTrusted ? S_OK : E_FAIL;
  } catch (const std::exception& error) {
    LogPrint(GetLogger(), LOG_ERROR, kLogTag, "ZSignatureVerifier::VerifyEmbedded: %s", error.what());
    // The throw may come midway through collecting, so a partial list is dropped.
    names_.clear();
    return E_FAIL;
  }
}

HRESULT ZSignatureVerifier::VerifyCatalog(const WCHAR* path, int32_t* result) {
  names_.clear();
  if (!loaded_ || !path || !result) return E_FAIL;
  try {
    const CatalogVerdict verdict = VerifyCatalogFile(WStringView(path), settings_);
    if (!verdict.attempted) return E_FAIL;
    *result = verdict.state.Result();
    if (verdict.state.outcome != TrustOutcome::kTrusted) return E_FAIL;
    // A catalog names its signers only when it verified.
    CollectSignerNames(verdict.state);
    return S_OK;
  } catch (const std::exception& error) {
    LogPrint(GetLogger(), LOG_ERROR, kLogTag, "ZSignatureVerifier::VerifyCatalog: %s", error.what());
    names_.clear();
    return E_FAIL;
  }
}
