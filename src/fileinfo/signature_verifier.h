// ZSignatureVerifier: the embedded and catalog signature checks of a file and the display names of
// the certificates they collected, over the built-in trust provider.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/authenticode_signature.h"
#include "platform/trust_settings.h"
#include "platform/wide_string.h"

class ZSignatureVerifier {
 public:
  explicit ZSignatureVerifier(TrustSettings settings = DefaultTrustSettings());

  // Clears the names and makes the checks available; S_OK.
  HRESULT Load();
  // The embedded signature; result receives the trust result. S_OK when it is 0, else E_FAIL.
  HRESULT VerifyEmbedded(const WCHAR* path, int32_t* result);
  // The catalogs listing the file; result is written only when a catalog was judged. S_OK when one
  // verified, else E_FAIL.
  HRESULT VerifyCatalog(const WCHAR* path, int32_t* result);
  // Appends the collected names, each signer's certificate first and then its issuers.
  void GetSigners(std::vector<WString>& list) const;
  // E_FAIL when nothing is loaded, else S_OK.
  HRESULT Unload();

 private:
  void CollectSignerNames(const TrustState& state);

  TrustSettings settings_;
  bool loaded_ = false;
  std::vector<WString> names_;
};
