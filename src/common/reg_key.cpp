/*
 * Remembers root and path rather than a system handle: each read or write passes them to the
 * registry store again, gated by the open and writable flags.
 */
#include "common/reg_key.h"

bool ZRegKey::Open(RegistryRoot root, WStringView path) {
  // Closing first means a failed open leaves the object closed.
  Close();
  bool writable = false;
  if (!RegistryOpenKey(root, path, writable)) return false;
  root_ = root;
  path_.assign(path);
  open_ = true;
  writable_ = writable;
  return true;
}

bool ZRegKey::QueryString(WStringView name, WString& out) const {
  if (!open_) return false;
  auto value = RegistryReadString(root_, path_, name);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

bool ZRegKey::SetString(WStringView name, WStringView text) {
  return open_ && writable_ && RegistryWriteString(root_, path_, name, text);
}

void ZRegKey::Close() {
  open_ = false;
  writable_ = false;
  path_.clear();
}
