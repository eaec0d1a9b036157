/*
 * Verifies one PKCS#7 signer against the content bytes. FindSignerCertificate picks the
 * certificate out of the message's pool; VerifySignerInfo then hashes the content, compares that
 * hash with the signed attributes if there are any, and checks the signature with the
 * certificate's public key. Whether the certificate itself leads to a trusted root is not decided
 * here.
 */
#include "platform/authenticode_signer.h"

#include <algorithm>
#include <vector>

X509* FindSignerCertificate(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * pool) {
  if (!signer || !pool || !signer->issuer_and_serial) return nullptr;
  // The result is borrowed from pool: the caller must not free it or use it after the pool is
  // gone.
  return X509_find_by_issuer_and_serial(pool, signer->issuer_and_serial->issuer, signer->issuer_and_serial->serial);
}

bool DigestBytes(const EVP_MD* md, ByteView bytes, std::vector<uint8_t>& out) {
  unsigned int size = 0;
  out.resize(EVP_MAX_MD_SIZE);
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr) != 1) return false;
  out.resize(size);
  return true;
}

namespace {

// The message-digest attribute equals the digest; an attribute of another type never does.
bool MessageDigestMatches(PKCS7_SIGNER_INFO* signer, const std::vector<uint8_t>& digest) {
  const ASN1_TYPE* attribute = PKCS7_get_signed_attribute(signer, NID_pkcs9_messageDigest);
  if (!attribute || attribute->type != V_ASN1_OCTET_STRING || !attribute->value.octet_string) return false;
  const ASN1_OCTET_STRING* value = attribute->value.octet_string;
  // The lengths are compared first, so std::equal cannot read past a shorter attribute.
  return static_cast<size_t>(value->length) == digest.size() && std::equal(digest.begin(), digest.end(), value->data);
}

// The content-type attribute, when present, must name the content: otherwise a signature made for
// one kind of message could be replayed as another.
bool ContentTypeMatches(PKCS7_SIGNER_INFO* signer, const char* contentOid) {
  if (!contentOid) return true;
  const ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
  // Once a contentOid is given, a missing attribute fails as well; only a null contentOid skips
  // the test.
  return type && type->type == V_ASN1_OBJECT && ObjectIs(type->value.object, contentOid);
}

}  // namespace

// signer must not be null, since it is dereferenced without a test; a null certificate is reported
// as an outcome.
TrustOutcome VerifySignerInfo(PKCS7_SIGNER_INFO* signer, X509* certificate, ByteView content, const char* contentOid) {
  if (!certificate) return TrustOutcome::kNoSignerCertificate;
  // The message itself names the digest algorithm; one that libcrypto does not know gives null.
  const EVP_MD* md = signer->digest_alg ? EVP_get_digestbyobj(signer->digest_alg->algorithm) : nullptr;
  if (!md) return TrustOutcome::kUnknownAlgorithm;
  std::vector<uint8_t> contentDigest;
  if (!DigestBytes(md, content, contentDigest)) return TrustOutcome::kInternalError;

  // With authenticated attributes the signature covers their DER encoding (as a SET); without them
  // it covers the content itself.
  unsigned char* attributes = nullptr;
  int attributesLength = 0;
  // The count is -1 for a null stack, so a signer without attributes takes the direct path.
  if (sk_X509_ATTRIBUTE_num(signer->auth_attr) > 0) {
    // With attributes present the signature does not cover the content directly. This comparison
    // is what ties the two together; without it, changed content would still verify.
    if (!MessageDigestMatches(signer, contentDigest)) return TrustOutcome::kBadDigest;
    if (!ContentTypeMatches(signer, contentOid)) return TrustOutcome::kBadSignerSignature;
    // Inside the message the attributes carry a context tag, while the signature was made over the
    // SET form, so they are encoded anew. Because attributes is null on entry, libcrypto allocates
    // the buffer.
    attributesLength =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (attributesLength <= 0) return TrustOutcome::kMalformedSignature;
  }
  // Takes ownership of that buffer so that each return below frees it; it holds null when there
  // were no attributes.
  OpenSslBytesPtr ownedAttributes(attributes);
  const unsigned char* signedBytes = attributes ? attributes : content.data();
  const size_t signedLength = attributes ? static_cast<size_t>(attributesLength) : content.size();

  // Borrowed from the certificate, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!key || !context || !signer->enc_digest) return TrustOutcome::kBadSignerSignature;
  if (EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) != 1) return TrustOutcome::kBadSignerSignature;
  const int verified = EVP_DigestVerify(context.get(), signer->enc_digest->data,
                                        static_cast<size_t>(signer->enc_digest->length), signedBytes, signedLength);
  // Errors can come back as negative numbers, which would count as true in a plain boolean test,
  // so only exactly 1 is accepted.
  return verified == 1 ? TrustOutcome::kTrusted : TrustOutcome::kBadSignerSignature;
}
