// The tests for files without a feature object: Symbian UID header, ACE header and the
// executable header classification.
#include <algorithm>

#include "feature_fuzz_support.h"
#include "fileinfo/file_header_checks.h"
#include "fileinfo/symbian_probe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SilenceLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first 1024 bytes in a buffer of their own, so that a read past them is caught.
  const std::vector<uint8_t> first(data, data + std::min<size_t>(size, 1024));
  const ByteView view(first.data(), first.size());
  ProbeSymbian(view);
  IsAceArchive(view);
  ZRefPtr<MemoryFile> stream = StreamOf(data, size);
  ClassifyHeader(stream.get(), view, size);
  return 0;
}
