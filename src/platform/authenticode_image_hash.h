// Does the image hash match: the Authenticode digest of a PE image, which covers the whole file
// except the CheckSum field, the security-directory entry and the certificate table (so that
// signing, which changes exactly those, does not change the digest). Without a PE layout it is the
// digest of the whole file, as catalogs list flat files.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "platform/authenticode_locator.h"

// False when the file cannot be read or the layout does not fit it (a certificate table that does
// not end the file does not fit).
bool ComputeImageHash(ZImageSource& image, const PeSignatureLayout* layout, const EVP_MD* digest,
                      std::vector<uint8_t>& out);
