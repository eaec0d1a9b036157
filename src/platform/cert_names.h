// What are the names: a certificate's simple display name as CertGetNameStringW gives it for
// CERT_NAME_SIMPLE_DISPLAY_TYPE, in UTF-16. The subject's common name; without one its
// organisational unit, then organisation, then e-mail attribute; then the first e-mail address of
// the subject alternative name; else the empty string.
#pragma once

#include <openssl/x509.h>

#include "platform/wide_string.h"

WString CertSimpleDisplayName(X509* cert);
