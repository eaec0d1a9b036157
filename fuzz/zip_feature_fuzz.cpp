// The ZIP feature over arbitrary bytes: end-record search, directory walk and listing.
#include "feature_fuzz_support.h"
#include "fileinfo/zip_feature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRefPtr<MemoryFile> stream = StreamOf(data, size);
  ExerciseFeature(new ZZipFeature(), stream.get());
  return 0;
}
