/*
 * Takes the first 32 characters of the client id as machine id and turns such an id into a rollout
 * bucket by summing its eight 32-bit words modulo 10000.
 */
#include "common/machine_id.h"

#include <cstring>

#include "common/client_id.h"
#include "platform/byte_reader.h"

bool GetMachineId(char* buf, uint32_t len) {
  if (!buf || len < kMachineIdChars) return false;
  WString id;
  GetClientId(id, 0);
  if (id.size() < kMachineIdChars) return false;
  const std::string ansi = WideToAnsi(WStringView(id).substr(0, kMachineIdChars));
  // Tested after the conversion as well, before buf is written, so a failure leaves buf untouched.
  if (ansi.size() < kMachineIdChars) return false;
  std::memcpy(buf, ansi.data(), kMachineIdChars);
  return true;
}

uint32_t SumWordsModulo(const void* data, int len, uint32_t n) {
  if (n == 0 || len < 4 || !data) return 0;
  const ByteView bytes(data, static_cast<size_t>(len));
  uint32_t sum = 0;
  // Trailing bytes that do not fill a word are ignored: length 7 reads one word.
  for (uint64_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
    uint32_t word = 0;
    bytes.ReadU32(offset, word);
    sum += word;
  }
  return sum % n;
}

uint32_t RolloutBucket(const char* machineId) {
  return SumWordsModulo(machineId, static_cast<int>(kMachineIdChars), kRolloutRadix);
}
