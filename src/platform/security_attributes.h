// Security attributes of named kernel objects. Linux has no per-object DACL: the record is
// accepted and carried so that calling code reads as it would elsewhere, and every named object
// is created readable and writable by every user (lock files are mode 0666).
#pragma once

#include <cstdint>

#include "zqbw/base.h"

struct SECURITY_DESCRIPTOR {
  uint8_t revision = 0;
  bool daclPresent = false;
  const void* dacl = nullptr;  // NULL with daclPresent: every user may open the object
};

struct SECURITY_ATTRIBUTES {
  uint32_t nLength = 0;
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = 0;
};

// A SECURITY_ATTRIBUTES record and the descriptor it points to, kept together so the pointer
// stays valid as long as the record.
struct NullDaclAttributes {
  SECURITY_ATTRIBUTES attributes;
  SECURITY_DESCRIPTOR descriptor;
};

constexpr uint8_t kSecurityDescriptorRevision = 1;

// Fills out with a not-inheritable record whose descriptor has a present, NULL DACL. Returns
// false for a NULL out.
bool InitNullDaclAttributes(NullDaclAttributes* out);
