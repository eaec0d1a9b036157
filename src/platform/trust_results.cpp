/*
 * Looks up the HRESULT and the log text of an outcome in one table, so that both come from the
 * same row.
 */
#include "platform/trust_results.h"

#include <iterator>

namespace {

struct TrustResultRow {
  TrustOutcome outcome;
  HRESULT code;
  const char* name;
};

// A new outcome needs a row here, or it is reported as an internal error. The kInternalError row
// must stay last, as RowOf falls back to the last row; the order of the others is free.
constexpr TrustResultRow kTrustResults[] = {
    {TrustOutcome::kTrusted, S_OK, "trusted"},
    {TrustOutcome::kFileNotFound, HRESULT_FILE_NOT_FOUND, "file not found"},
    {TrustOutcome::kFileUnreadable, CRYPT_E_FILE_ERROR, "file unreadable"},
    {TrustOutcome::kNoSignature, TRUST_E_NOSIGNATURE, "no signature"},
    {TrustOutcome::kMalformedSignature, CRYPT_E_ASN1_BADTAG, "malformed signature"},
    {TrustOutcome::kUnsupportedContent, TRUST_E_SUBJECT_FORM_UNKNOWN, "unsupported content"},
    {TrustOutcome::kUnknownAlgorithm, NTE_BAD_ALGID, "unknown algorithm"},
    {TrustOutcome::kNoSignerCertificate, TRUST_E_NO_SIGNER_CERT, "no signer certificate"},
    {TrustOutcome::kBadSignerSignature, NTE_BAD_SIGNATURE, "bad signer signature"},
    {TrustOutcome::kBadDigest, TRUST_E_BAD_DIGEST, "bad digest"},
    {TrustOutcome::kUntrustedRoot, CERT_E_UNTRUSTEDROOT, "untrusted root"},
    {TrustOutcome::kChaining, CERT_E_CHAINING, "chain not built"},
    {TrustOutcome::kExpired, CERT_E_EXPIRED, "expired"},
    {TrustOutcome::kCertSignature, TRUST_E_CERT_SIGNATURE, "bad certificate signature"},
    {TrustOutcome::kWrongUsage, CERT_E_WRONG_USAGE, "wrong usage"},
    {TrustOutcome::kBasicConstraints, TRUST_E_BASIC_CONSTRAINTS, "basic constraints"},
    {TrustOutcome::kInternalError, TRUST_E_SYSTEM_ERROR, "internal error"},
};

// Rows are found by comparing outcomes, not by index, so the enum can be reordered without
// touching the table: kExpired finds CERT_E_EXPIRED wherever its row stands.
const TrustResultRow& RowOf(TrustOutcome outcome) {
  for (const auto& row : kTrustResults) {
    if (row.outcome == outcome) return row;
  }
  return kTrustResults[std::size(kTrustResults) - 1];
}

}  // namespace

HRESULT TrustResultCode(TrustOutcome outcome) { return RowOf(outcome).code; }
// The text is a string literal: it stays valid for the whole run and must not be freed.
const char* TrustOutcomeName(TrustOutcome outcome) { return RowOf(outcome).name; }
