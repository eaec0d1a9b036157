/*
 * Walks the unauthenticated attributes of a message's signer and returns the time of the first one
 * that proves itself as a timestamp. A countersignature is a bare signer info checked directly
 * against the primary signature's bytes. A token is a whole signed message of its own, tied to
 * those bytes by the digest in its imprint. Both paths read the claimed time only after the
 * signature over it verifies, then build the signer's chain at that time. An attribute failing at
 * some step yields nothing, and the walk moves on.
 */
#include "platform/authenticode_timestamp.h"

#include <algorithm>
#include <vector>

#include "platform/authenticode_signer.h"
#include "platform/trust_chain.h"

namespace {

constexpr char kOidRfc3161Timestamp[] = "1.3.6.1.4.1.311.3.3.1";

// The view borrows the signer's buffer, so it must not outlive the signer.
ByteView SignatureBytes(const PKCS7_SIGNER_INFO* signer) {
  return signer->enc_digest ? ByteView(signer->enc_digest->data, static_cast<size_t>(signer->enc_digest->length))
                            : ByteView();
}

// The message's certificates followed by extra ones, as one pool of untrusted certificates.
X509StackPtr CertificatePool(STACK_OF(X509) * first, STACK_OF(X509) * second) {
  X509StackPtr pool(sk_X509_new_null());
  for (STACK_OF(X509) * source : {first, second}) {
    for (int i = 0; pool && source && i < sk_X509_num(source); ++i) {
      X509* cert = sk_X509_value(source, i);
      // A reference is taken only for a certificate that was really pushed, so the counts match
      // what the stack holds.
      if (sk_X509_push(pool.get(), cert) > 0) X509_up_ref(cert);
    }
  }
  return pool;
}

bool ChainsForTimeStamping(X509* signer, STACK_OF(X509) * pool, X509_STORE* roots, int64_t at) {
  return BuildChain(signer, pool, roots, at, CertUsage::kTimeStamping).outcome == TrustOutcome::kTrusted;
}

// The value of an unauthenticated attribute (a SEQUENCE) as DER bytes.
ByteView SequenceValue(const ASN1_TYPE* value) {
  // The type is tested before the union is read. For a SEQUENCE, libcrypto keeps the whole
  // encoding, tag and length included, so the bytes can go straight to a decoder.
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) return ByteView();
  return ByteView(value->value.sequence->data, static_cast<size_t>(value->value.sequence->length));
}

std::optional<int64_t> CountersignatureTime(const SignedMessage& message, const ByteView der, X509_STORE* roots) {
  // The d2i call advances the pointer it is given, hence a separate variable.
  const unsigned char* at = der.data();
  Pkcs7SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &at, static_cast<long>(der.size())));
  if (!counter) return std::nullopt;
  X509* signer = FindSignerCertificate(counter.get(), message.certificates);
  // The signed content is the primary signature itself, so a countersignature made for another
  // signature fails on its message digest.
  if (VerifySignerInfo(counter.get(), signer, SignatureBytes(message.signer), nullptr) != TrustOutcome::kTrusted) {
    return std::nullopt;
  }
  const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  int64_t time = 0;
  // Both time types are the same ASN.1 string structure in libcrypto, so reading utctime serves
  // for either once the type is checked.
  if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME) ||
      !AsnTimeToUnix(signingTime->value.utctime, time)) {
    return std::nullopt;
  }
  if (!ChainsForTimeStamping(signer, message.certificates, roots, time)) return std::nullopt;
  return time;
}

// The token's message imprint must be the digest of the primary signer's signature.
bool ImprintCoversSignature(TS_TST_INFO* info, ByteView signature) {
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  const X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
  const ASN1_OCTET_STRING* expected = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  std::vector<uint8_t> digest;
  if (!md || !expected || !DigestBytes(md, signature, digest)) return false;
  // The lengths must agree first, because std::equal reads digest.size() bytes from the imprint:
  // with SHA-256 that is 32 bytes, and a 20-byte imprint is refused here.
  return static_cast<size_t>(expected->length) == digest.size() &&
         std::equal(digest.begin(), digest.end(), expected->data);
}

std::optional<int64_t> TokenTime(const SignedMessage& message, const ByteView der, X509_STORE* roots) {
  SignedMessage token;
  if (DecodeSignedMessage(der, kOidTstInfo, token) != TrustOutcome::kTrusted) return std::nullopt;
  // The token's own certificates come first; the outer message's are added for a token that does
  // not carry its full chain.
  X509StackPtr pool = CertificatePool(token.certificates, message.certificates);
  X509* signer = FindSignerCertificate(token.signer, pool.get());
  if (VerifySignerInfo(token.signer, signer, token.contentOctets, kOidTstInfo) != TrustOutcome::kTrusted) {
    return std::nullopt;
  }
  const unsigned char* at = token.contentOctets.data();
  TsTstInfoPtr info(d2i_TS_TST_INFO(nullptr, &at, static_cast<long>(token.contentOctets.size())));
  int64_t time = 0;
  // The imprint is what ties the token to this message: a genuine token issued for another
  // signature stops here.
  if (!info || !ImprintCoversSignature(info.get(), SignatureBytes(message.signer)) ||
      !AsnTimeToUnix(TS_TST_INFO_get_time(info.get()), time)) {
    return std::nullopt;
  }
  if (!ChainsForTimeStamping(signer, pool.get(), roots, time)) return std::nullopt;
  return time;
}

}  // namespace

std::optional<int64_t> FindTimestamp(const SignedMessage& message, X509_STORE* roots) {
  STACK_OF(X509_ATTRIBUTE)* attributes = message.signer ? message.signer->unauth_attr : nullptr;
  // For a null stack the count is -1, so a message without a signer or attributes skips the loop.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    // Only the attribute's first value is considered.
    const ByteView value = SequenceValue(X509_ATTRIBUTE_get0_type(attribute, 0));
    if (value.empty()) continue;
    std::optional<int64_t> time;
    if (OBJ_obj2nid(type) == NID_pkcs9_countersignature) {
      time = CountersignatureTime(message, value, roots);
    } else if (ObjectIs(type, kOidRfc3161Timestamp)) {
      time = TokenTime(message, value, roots);
    }
    if (time) return time;
  }
  return std::nullopt;
}
