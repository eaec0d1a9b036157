// Is the signer's signature good: the signer's certificate is in the message, its message-digest
// attribute matches the content, the content-type attribute names the content, and the signature
// over the authenticated attributes verifies with the certificate's key.
#pragma once

#include "platform/byte_reader.h"
#include "platform/trust_openssl.h"
#include "platform/trust_results.h"

// The certificate of the signer among pool (borrowed), or null.
X509* FindSignerCertificate(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * pool);

// content: the bytes the message digest covers. contentOid: the content type the content-type
// attribute must name, or null when the signer carries none (a countersignature).
TrustOutcome VerifySignerInfo(PKCS7_SIGNER_INFO* signer, X509* certificate, ByteView content, const char* contentOid);

// The digest of bytes with md into out; false on a libcrypto failure.
bool DigestBytes(const EVP_MD* md, ByteView bytes, std::vector<uint8_t>& out);
