// Owners for the libcrypto objects of the trust provider.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

template <auto FreeFn>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* object) const {
    FreeFn(object);
  }
};

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslDeleter<PKCS7_free>>;
using Pkcs7SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, OpenSslDeleter<PKCS7_SIGNER_INFO_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using TsTstInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSslDeleter<TS_TST_INFO_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSslDeleter<GENERAL_NAMES_free>>;

inline void FreeOpenSslBytes(void* bytes) { OPENSSL_free(bytes); }
using OpenSslBytesPtr = std::unique_ptr<unsigned char, OpenSslDeleter<FreeOpenSslBytes>>;

struct X509StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// A new reference to a certificate owned elsewhere.
inline X509Ptr ShareCertificate(X509* cert) {
  if (cert) X509_up_ref(cert);
  return X509Ptr(cert);
}

// True when the object's dotted text is oid (objects without a short name, like the Authenticode
// ones, are compared this way).
inline bool ObjectIs(const ASN1_OBJECT* object, const char* oid) {
  char text[128];
  if (!object || OBJ_obj2txt(text, sizeof(text), object, 1) <= 0) return false;
  return std::string(text) == oid;
}
