// The decoding of an upload answer on arbitrary bytes: strict Base64, then the refusal number.
#include <cstddef>
#include <cstdint>

#include "cloud/net_uploader.h"
#include "common/detect_result_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UploadAnswer answer = DecodeUploadAnswer(ByteView(data, size));
  if (answer.code != ZQBW_E_SERVER_REFUSED && answer.serverCode != 0) __builtin_trap();
  return 0;
}
