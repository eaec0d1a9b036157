// A PKCS#7 SignedData message as the trust checks see it: decoded by libcrypto, with its content
// type checked and a view of the content octets the signer's message digest covers.
#pragma once

#include "platform/byte_reader.h"
#include "platform/trust_openssl.h"
#include "platform/trust_results.h"

// Content types of the messages the provider checks.
constexpr char kOidSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kOidCertTrustList[] = "1.3.6.1.4.1.311.10.1";
constexpr char kOidTstInfo[] = "1.2.840.113549.1.9.16.1.4";

struct SignedMessage {
  Pkcs7Ptr pkcs7;
  const char* contentOid = nullptr;         // the content type it was decoded as
  ByteView content;                         // the content element, whole (views into pkcs7)
  ByteView contentOctets;                   // what the message digest covers: the contents octets of that element
  PKCS7_SIGNER_INFO* signer = nullptr;      // the first (primary) signer, owned by pkcs7
  STACK_OF(X509) * certificates = nullptr;  // owned by pkcs7; may be null
};

// kTrusted when der is SignedData with contentOid content and at least one signer.
TrustOutcome DecodeSignedMessage(ByteView der, const char* contentOid, SignedMessage& out);
