// The RAR feature over arbitrary bytes: main header, header search and file-header walk.
#include "feature_fuzz_support.h"
#include "fileinfo/rar_feature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRefPtr<MemoryFile> stream = StreamOf(data, size);
  ExerciseFeature(new ZRarFeature(), stream.get());
  return 0;
}
