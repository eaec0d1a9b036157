// The signature as a whole: one signed message judged from its primary signer to a root, with the
// chain kept for the names whatever the outcome. Embedded signatures and catalogs share it.
#pragma once

#include <vector>

#include "platform/authenticode_signed_data.h"

struct TrustSigner {
  std::vector<X509Ptr> chain;  // the signer's certificate first, then its issuers
};

struct TrustState {
  TrustOutcome outcome = TrustOutcome::kNoSignature;
  std::vector<TrustSigner> signers;  // filled once the signer's certificate was found

  HRESULT Result() const { return TrustResultCode(outcome); }
};

// Checks the signer's signature over the message, then the chain at the time of a valid timestamp
// (else now) against roots. The first failure is the outcome.
TrustState CheckSignedMessage(const SignedMessage& message, X509_STORE* roots);
