// Result codes of the trust provider, as WinVerifyTrust reports them to hosts and the cloud, and the
// one table that turns each verification outcome into its code.
#pragma once

#include "platform/hresult.h"

constexpr HRESULT TRUST_E_SYSTEM_ERROR = MakeResult(0x80096001);
constexpr HRESULT TRUST_E_NO_SIGNER_CERT = MakeResult(0x80096002);
constexpr HRESULT TRUST_E_CERT_SIGNATURE = MakeResult(0x80096004);
constexpr HRESULT TRUST_E_BAD_DIGEST = MakeResult(0x80096010);
constexpr HRESULT TRUST_E_BASIC_CONSTRAINTS = MakeResult(0x80096019);
constexpr HRESULT TRUST_E_SUBJECT_FORM_UNKNOWN = MakeResult(0x800B0003);
constexpr HRESULT TRUST_E_NOSIGNATURE = MakeResult(0x800B0100);
constexpr HRESULT CERT_E_EXPIRED = MakeResult(0x800B0101);
constexpr HRESULT CERT_E_UNTRUSTEDROOT = MakeResult(0x800B0109);
constexpr HRESULT CERT_E_CHAINING = MakeResult(0x800B010A);
constexpr HRESULT CERT_E_WRONG_USAGE = MakeResult(0x800B0110);
constexpr HRESULT NTE_BAD_SIGNATURE = MakeResult(0x80090006);
constexpr HRESULT NTE_BAD_ALGID = MakeResult(0x80090008);
constexpr HRESULT CRYPT_E_FILE_ERROR = MakeResult(0x80092003);
constexpr HRESULT CRYPT_E_ASN1_BADTAG = MakeResult(0x8009310B);
constexpr HRESULT HRESULT_FILE_NOT_FOUND = MakeResult(0x80070002);

enum class TrustOutcome {
  kTrusted,
  kFileNotFound,
  kFileUnreadable,
  kNoSignature,          // no security directory, or no PKCS#7 entry in the certificate table
  kMalformedSignature,   // the PKCS#7 blob does not decode as SignedData
  kUnsupportedContent,   // SignedData whose content is not what the check expects
  kUnknownAlgorithm,     // a digest algorithm libcrypto does not offer
  kNoSignerCertificate,  // the signer's certificate is not in the message
  kBadSignerSignature,   // the signer's signature over its attributes does not verify
  kBadDigest,            // image hash or message digest differs from the signed value
  kUntrustedRoot,        // the chain ends in a self-signed certificate outside the bundle
  kChaining,             // no chain to any certificate of the bundle
  kExpired,              // a certificate of the chain is outside its validity at the verification time
  kCertSignature,        // a certificate's own signature does not verify
  kWrongUsage,           // a certificate's extended key usage excludes the purpose
  kBasicConstraints,     // an issuer is not a CA, or a path length is exceeded
  kInternalError,
};

// The code a caller of WinVerifyTrust would see for the outcome.
HRESULT TrustResultCode(TrustOutcome outcome);
// A short text for log lines.
const char* TrustOutcomeName(TrustOutcome outcome);
