// When was it signed: the time of a countersignature (PKCS#9) or an RFC 3161 timestamp token on the
// primary signer. A timestamp counts only when its own signature verifies, its digest covers the
// signer's signature and its signer chains to the bundle for time stamping at that time; otherwise
// the signature is judged at the current time.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/authenticode_signed_data.h"

std::optional<int64_t> FindTimestamp(const SignedMessage& message, X509_STORE* roots);
