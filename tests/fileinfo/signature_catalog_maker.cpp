// signature_catalog_maker IMAGE SIGNER_CERT SIGNER_KEY CERTS OUT: writes a catalog (PKCS#7 SignedData
// over a certificate trust list) that lists IMAGE by its SHA-1 image hash, signed by SIGNER with the
// certificates of the PEM file CERTS in the message. Used to build test fixtures only.
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/authenticode_image_hash.h"
#include "platform/authenticode_signed_data.h"
#include "platform/trust_openssl.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Wraps content in one tag and a DER definite length. Sizes below 0x80 take a single length byte;
// larger ones take 0x80 plus the count of length bytes, then the size itself, so 300 bytes of
// content give tag, 82, 01, 2C.
Bytes Der(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t size = content.size();
  if (size < 0x80) {
    out.push_back(static_cast<uint8_t>(size));
  } else {
    Bytes length;
    // Prepending each low byte leaves the size big-endian with no leading zero byte, as DER
    // demands.
    for (size_t rest = size; rest; rest >>= 8) length.insert(length.begin(), static_cast<uint8_t>(rest));
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The result already carries the OBJECT IDENTIFIER tag and length, so callers put it straight into
// a sequence without another Der call.
Bytes Oid(const char* dotted) {
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(dotted, 1), ASN1_OBJECT_free);
  unsigned char* encoded = nullptr;
  // Passing a null output pointer makes OpenSSL allocate the buffer, hence the OPENSSL_free after
  // the copy.
  const int length = i2d_ASN1_OBJECT(object.get(), &encoded);
  Bytes out(encoded, encoded + length);
  OPENSSL_free(encoded);
  return out;
}

// The trust list: catalog usage, an identifier, a time, the member algorithm and one member whose
// indirect-data attribute carries the image hash.
Bytes TrustList(const Bytes& sha1) {
  std::string tag;
  for (const uint8_t byte : sha1) {
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", byte);
    tag += hex;
  }
  Bytes wideTag;
  // The member tag is the upper-case hex hash as UTF-16LE without a terminator: a 20-byte SHA-1
  // becomes 40 characters and 80 bytes.
  for (const char c : tag) wideTag.insert(wideTag.end(), {static_cast<uint8_t>(c), 0});
  const Bytes indirect = Der(
      0x30, Concat({Der(0x30, Oid("1.3.6.1.4.1.311.2.1.15")),
                    Der(0x30, Concat({Der(0x30, Concat({Oid("1.3.14.3.2.26"), Der(0x05, {})})), Der(0x04, sha1)}))}));
  const Bytes attribute = Der(0x30, Concat({Oid(kOidSpcIndirectData), Der(0x31, indirect)}));
  const Bytes member = Der(0x30, Concat({Der(0x04, wideTag), Der(0x31, attribute)}));
  // UTCTime text for 2020-12-31 00:00:00, matching tag 0x17 below. Being fixed, it adds no
  // run-to-run difference to the list.
  const std::string now = "201231000000Z";
  return Der(0x30, Concat({Der(0x30, Oid("1.3.6.1.4.1.311.12.1.1")), Der(0x04, Bytes(16, 0x5A)),
                           Der(0x17, Bytes(now.begin(), now.end())),
                           Der(0x30, Concat({Oid("1.3.6.1.4.1.311.12.1.2"), Der(0x05, {})})), Der(0x30, member)}));
}

// Returns an object the caller owns, or null when the file cannot be opened or the PEM reader
// finds nothing it can decode.
template <typename T, typename Read>
T* ReadPem(const char* path, Read read) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path, "r"), BIO_free);
  return bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

// Signs content octets as SignedData over the trust list, the way Authenticode tools do: the
// message digest covers the list's contents octets, then the content is set to the list itself.
bool WriteCatalog(const Bytes& list, X509* signer, EVP_PKEY* key, const char* certsPath, const char* out) {
  Pkcs7Ptr p7(PKCS7_new());
  PKCS7_set_type(p7.get(), NID_pkcs7_signed);
  PKCS7_SIGNER_INFO* info = PKCS7_add_signature(p7.get(), signer, key, EVP_sha256());
  if (!info) return false;
  // The signed content type has to name the trust list, not the plain data used for digesting
  // below. Having a signed attribute also makes PKCS7_dataFinal sign the attributes, with the
  // message digest among them, instead of the bare content.
  PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_txt2obj(kOidCertTrustList, 1));
  std::unique_ptr<BIO, decltype(&BIO_free)> certs(BIO_new_file(certsPath, "r"), BIO_free);
  while (X509* cert = certs ? PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr) : nullptr) {
    PKCS7_add_certificate(p7.get(), cert);
    // The message holds its own reference after PKCS7_add_certificate, so the loop gives up the
    // one from the PEM reader.
    X509_free(cert);
  }
  PKCS7_content_new(p7.get(), NID_pkcs7_data);
  BIO* data = PKCS7_dataInit(p7.get(), nullptr);
  // Skips the outer tag and length: a list starting 30 82 hi lo has a four-byte header, while a
  // short-form length leaves two.
  const size_t header = list[1] & 0x80 ? 2 + (list[1] & 0x7F) : 2;
  BIO_write(data, list.data() + header, static_cast<int>(list.size() - header));
  const bool signedOk = PKCS7_dataFinal(p7.get(), data) == 1;
  BIO_free_all(data);
  if (!signedOk) return false;

  // The swap comes after signing. PKCS7_set_content frees the temporary data content and takes
  // over this one, and the finished signer info stays as it is.
  PKCS7* content = PKCS7_new();
  content->type = OBJ_txt2obj(kOidCertTrustList, 1);
  content->d.other = ASN1_TYPE_new();
  ASN1_STRING* sequence = ASN1_STRING_new();
  ASN1_STRING_set(sequence, list.data(), static_cast<int>(list.size()));
  // A V_ASN1_SEQUENCE value holds the full encoding, header included, so the list is written out
  // unchanged. The ASN1_TYPE now owns the string.
  ASN1_TYPE_set(content->d.other, V_ASN1_SEQUENCE, sequence);
  PKCS7_set_content(p7.get(), content);

  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(p7.get(), &der);
  std::FILE* file = std::fopen(out, "wb");
  const bool written = length > 0 && file && std::fwrite(der, 1, static_cast<size_t>(length), file) == size_t(length);
  if (file) std::fclose(file);
  OPENSSL_free(der);
  return written;
}

}  // namespace

// Exit codes are 2 for a wrong argument count, 1 for an unreadable image, key, certificate or
// failed write, and 0 for a written catalog.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IMAGE SIGNER_CERT SIGNER_KEY CERTS OUT\n", argv[0]);
    return 2;
  }
  ZFileImageSource image;
  Bytes sha1;
  const auto layout = image.Open(Utf8ToWide(argv[1])) == 0 ? LocatePeSignature(image) : std::nullopt;
  if (!layout || !ComputeImageHash(image, &*layout, EVP_sha1(), sha1)) {
    std::fprintf(stderr, "%s: not a PE image\n", argv[1]);
    return 1;
  }
  X509Ptr signer(ReadPem<X509>(argv[2], PEM_read_bio_X509));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(ReadPem<EVP_PKEY>(argv[3], PEM_read_bio_PrivateKey),
                                                          EVP_PKEY_free);
  if (!signer || !key || !WriteCatalog(TrustList(sha1), signer.get(), key.get(), argv[4], argv[5])) {
    std::fprintf(stderr, "catalog not written\n");
    return 1;
  }
  return 0;
}
