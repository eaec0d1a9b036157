/*
 * Chooses one name to show for a certificate, trying subject attributes before alternative names,
 * and converts it through UTF-8 to wide text.
 */
#include "platform/cert_names.h"

#include <openssl/x509v3.h>

#include "platform/trust_openssl.h"

namespace {

// The array order is the order of preference.
constexpr int kSimpleNameAttributes[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                                         NID_pkcs9_emailAddress};

WString AsnStringToWide(const ASN1_STRING* text) {
  unsigned char* utf8 = nullptr;
  const int length = text ? ASN1_STRING_to_UTF8(&utf8, text) : -1;
  // A null text or failed conversion leaves here, before there is a buffer to own; on success
  // owned frees what libcrypto allocated.
  if (length < 0) return WString();
  OpenSslBytesPtr owned(utf8);
  return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length)));
}

WString FirstAltNameEmail(X509* cert) {
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  // A certificate without the extension gives null names and skips the loop.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_EMAIL) return AsnStringToWide(name->d.rfc822Name);
  }
  return WString();
}

}  // namespace

WString CertSimpleDisplayName(X509* cert) {
  if (!cert) return WString();
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (const int nid : kSimpleNameAttributes) {
    // Searching after -1 includes entry 0.
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index >= 0) return AsnStringToWide(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  }
  return FirstAltNameEmail(cert);
}
