/*
 * Judges one signed message by finding the signer's certificate, verifying the signature, choosing
 * the verification time and building the chain. The chain is built even when the signature fails,
 * so the signer is still recorded; only a missing certificate ends the work early.
 */
#include "platform/authenticode_signature.h"

#include "platform/authenticode_signer.h"
#include "platform/authenticode_timestamp.h"
#include "platform/clock.h"
#include "platform/trust_chain.h"

TrustState CheckSignedMessage(const SignedMessage& message, X509_STORE* roots) {
  TrustState state;
  X509* signer = FindSignerCertificate(message.signer, message.certificates);
  if (!signer) {
    state.outcome = TrustOutcome::kNoSignerCertificate;
    return state;
  }
  const TrustOutcome signature = VerifySignerInfo(message.signer, signer, message.contentOctets, message.contentOid);
  const int64_t verifyTime = FindTimestamp(message, roots).value_or(GetUnixTime());
  ChainResult chain = BuildChain(signer, message.certificates, roots, verifyTime, CertUsage::kCodeSigning);
  state.signers.push_back(TrustSigner{std::move(chain.chain)});
  // A signature failure takes precedence and hides whatever the chain reported.
  state.outcome = signature != TrustOutcome::kTrusted ? signature : chain.outcome;
  return state;
}
