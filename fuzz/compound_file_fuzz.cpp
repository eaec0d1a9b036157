// The Windows Installer feature over arbitrary bytes: compound-file header and root entry.
#include "feature_fuzz_support.h"
#include "fileinfo/msi_feature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRefPtr<MemoryFile> stream = StreamOf(data, size);
  ExerciseFeature(new ZMsiFeature(), stream.get());
  return 0;
}
