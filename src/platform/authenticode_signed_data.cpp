#include "platform/authenticode_signed_data.h"

#include "platform/authenticode_der.h"

namespace {

// libcrypto decodes the content types it knows (data, signed, ...) into their own members; the
// ones checked here (indirect data, trust list, TSTInfo) are none of them, so once the type is
// checked the content is the ANY member. It keeps it as ANY: a SEQUENCE with its whole encoding, or
// an OCTET STRING (the timestamp token's TSTInfo).
bool ContentViews(PKCS7* inner, ByteView& whole, ByteView& octets) {
  const ASN1_TYPE* any = inner->d.other;
  if (!any) return false;
  if (any->type == V_ASN1_SEQUENCE && any->value.sequence) {
    const ByteView encoded(any->value.sequence->data, static_cast<size_t>(any->value.sequence->length));
    DerElement element;
    if (!ReadDerElement(encoded, 0, element) || element.tag != kDerSequence) return false;
    whole = element.whole;
    octets = element.content;
    return true;
  }
  if (any->type == V_ASN1_OCTET_STRING && any->value.octet_string) {
    whole = octets = ByteView(any->value.octet_string->data, static_cast<size_t>(any->value.octet_string->length));
    return true;
  }
  return false;
}

}  // namespace

TrustOutcome DecodeSignedMessage(ByteView der, const char* contentOid, SignedMessage& out) {
  if (der.empty()) return TrustOutcome::kMalformedSignature;
  const unsigned char* at = der.data();
  out.pkcs7.reset(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())));
  if (!out.pkcs7 || !PKCS7_type_is_signed(out.pkcs7.get()) || !out.pkcs7->d.sign) {
    return TrustOutcome::kMalformedSignature;
  }
  PKCS7_SIGNED* signedData = out.pkcs7->d.sign;
  PKCS7* inner = signedData->contents;
  if (!inner || !ObjectIs(inner->type, contentOid)) return TrustOutcome::kUnsupportedContent;
  if (!ContentViews(inner, out.content, out.contentOctets)) return TrustOutcome::kUnsupportedContent;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = signedData->signer_info;
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1) return TrustOutcome::kNoSignerCertificate;
  out.contentOid = contentOid;
  out.signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  out.certificates = signedData->cert;
  return TrustOutcome::kTrusted;
}
