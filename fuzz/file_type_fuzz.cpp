// The file-type recogniser as a whole over arbitrary bytes: feature choice, fallback tests, all
// sign values and the entry listing.
#include "feature_fuzz_support.h"
#include "fileinfo/file_type_detector.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRefPtr<IZQFileTypeDetector> detector;
  if (FAILED(CreateFileTypeDetector(IID_IZQFileTypeDetector, detector.put_void()))) return 0;
  ZRefPtr<MemoryFile> stream = StreamOf(data, size);
  if (SUCCEEDED(detector->Open(stream.get(), nullptr))) {
    int32_t code = 0;
    detector->GetKind(&code);
    uint32_t values[16];
    uint32_t present = 0;
    detector->GetProperties(0xFFFF, values, &present);
    uint32_t value = 0;
    detector->GetProperty(20, &value);
    FuzzEntrySink sink;
    detector->EnumEntries(sink.unknown());
  }
  detector->Close();
  return 0;
}
