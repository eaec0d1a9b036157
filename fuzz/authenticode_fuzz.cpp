// The certificate table and PKCS#7 path of signature verification on hostile bytes: the input is
// read as a PE image with an embedded signature, as a bare signed message, as a catalog and as a
// bare trust list. Every
// outcome must be a result code.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/authenticode_der.h"
#include "platform/authenticode_signature.h"
#include "platform/catalog_index.h"
#include "platform/image_source.h"
#include "platform/trust_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> roots(X509_STORE_new(), X509_STORE_free);
  const ByteView bytes(data, size);

  ZMemoryImageSource image(bytes);
  VerifyEmbeddedSignature(image, roots.get());

  SignedMessage message;
  if (DecodeSignedMessage(bytes, kOidSpcIndirectData, message) == TrustOutcome::kTrusted) {
    CheckSignedMessage(message, roots.get());
  }
  std::vector<CatalogMember> members;
  ReadCatalogFileMembers(bytes, members);
  // The trust list and indirect-data walkers on their own, so mutations need not keep a valid
  // PKCS#7 wrapper to reach them.
  ReadCatalogMembers(bytes, members);
  IndirectDataDigest digest;
  ParseIndirectData(bytes, digest);
  ERR_clear_error();
  return 0;
}
