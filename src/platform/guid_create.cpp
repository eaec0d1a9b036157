/*
 * Draws bytes from the kernel through FillRandomBytes, which CoCreateGuid shapes into a GUID and
 * PrivateRandomBelow reduces to a range. Bytes the kernel does not deliver come from a seeded
 * generator shared under a lock.
 */
#include "platform/guid_create.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/hresult.h"

namespace {

// Used only when the kernel generator fails: a generator of our own, seeded once.
void FillFromFallback(uint8_t* out, size_t length) {
  static std::mutex lock;
  static std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) | device();
  }()};
  std::lock_guard guard(lock);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(generator());
}

}  // namespace

bool FillRandomBytes(void* out, size_t length) {
  if (!out) return false;
  auto* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues after those already
  // written. A signal interruption is retried, and other failures leave the rest to the fallback.
  while (done < length) {
    const ssize_t n = getrandom(bytes + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < length) {
    // std::random_device can throw while the static generator is being seeded; a later call then
    // tries the seeding again.
    try {
      FillFromFallback(bytes + done, length - done);
    } catch (...) {
      return false;
    }
  }
  return true;
}

uint32_t PrivateRandomBelow(uint32_t bound) {
  if (bound == 0) return 0;
  uint64_t value = 0;
  FillRandomBytes(&value, sizeof value);
  return static_cast<uint32_t>(value % bound);
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_POINTER;
  uint8_t bytes[16];
  if (!FillRandomBytes(bytes, sizeof bytes)) {
    *out = GUID{};
    return E_FAIL;
  }
  GUID g{};
  g.Data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  g.Data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  // Version 4 in the top bits of the third group, variant 10 in the first byte of the fourth.
  g.Data3 = static_cast<uint16_t>(((bytes[6] | bytes[7] << 8) & 0x0FFF) | 0x4000);
  std::memcpy(g.Data4, bytes + 8, sizeof g.Data4);
  // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF, 0x00 becomes 0x80.
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  *out = g;
  return S_OK;
}
