// A machine-wide token that at most one holder has at a time and that the kernel takes back when
// the holding process dies in any way (an exclusive flock on a file of the kernel-object folder),
// so a crashed holder never keeps the others waiting.
#pragma once

#include "platform/unique_fd.h"
#include "platform/wide_string.h"

class ZProcessToken {
 public:
  explicit ZProcessToken(WStringView name) : name_(name) {}
  ZProcessToken(const ZProcessToken&) = delete;
  ZProcessToken& operator=(const ZProcessToken&) = delete;

  // Takes the token without waiting; true when this object holds it (also when it already did).
  bool TryAcquire();
  // Gives the token back; nothing when it is not held.
  void Release() { fd_.Reset(); }
  bool held() const { return fd_.valid(); }

 private:
  WString name_;
  ZUniqueFd fd_;  // open and locked while held
};
