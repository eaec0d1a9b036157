/*
 * Fills the caller's record in place; the attributes point into that same object, so a copy would
 * still refer to the original.
 */
#include "platform/security_attributes.h"

bool InitNullDaclAttributes(NullDaclAttributes* out) {
  if (!out) return false;
  out->descriptor = SECURITY_DESCRIPTOR{kSecurityDescriptorRevision, true, nullptr};
  out->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  out->attributes.lpSecurityDescriptor = &out->descriptor;
  out->attributes.bInheritHandle = 0;
  return true;
}
