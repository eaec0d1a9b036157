// Which file kinds a disabled-kind mask lets through. The file-info computation and the local
// engine apply the same test, each with its own mask.
#pragma once

#include <cstdint>

// Kinds 0 and 9 always pass; kinds without a mask bit (-1, 1, 2, 7 and any other) never do.
constexpr bool IsFileKindAccepted(int32_t kind, uint32_t disabledMask) {
  switch (kind) {
    case 0:
    case 9:
      return true;
    case 3:
      return !(disabledMask & 0x2);
    case 4:
      return !(disabledMask & 0x4);
    case 5:
      return !(disabledMask & 0x8);
    case 6:
      return !(disabledMask & 0x10);
    case 8:
      return !(disabledMask & 0x20);
    case 10:
      return !(disabledMask & 0x40);
    case 11:
      return !(disabledMask & 0x80);
    case 12:
      return !(disabledMask & 0x100);
    case 13:
      return !(disabledMask & 0x200);
    default:
      return false;
  }
}
