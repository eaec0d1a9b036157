// A file-info request with the configuration's default limits: what a caller without its own
// configuration (the tool, tests, benchmarks) asks with.
#pragma once

#include "fileinfo/izq_get_file_detected_info.h"

// No path, stream or fallback yet, and no forced digests.
inline FileInfoRequest DefaultFileInfoRequest(uint32_t flags) {
  FileInfoRequest request{};
  request.size = sizeof request;
  request.maxCalcMd5 = kDefaultMaxCalcMd5;
  request.maxCalcPeMd5 = kDefaultMaxCalcPeMd5;
  request.minAddFileInfo = kDefaultMinAddFileInfo;
  request.flags = flags;
  return request;
}
