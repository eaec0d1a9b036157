// Makes ZIP archives with the system's zip program in a scratch folder, and patches fields of the
// result for damaged-archive cases.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ZipToolInput {
  std::string name;  // relative path; a name ending in "/" is a folder
  std::vector<uint8_t> content;
};

// Runs "zip -X -q -n .txt:.dex:.xml:.MF archive.zip <names...>" over the inputs written with
// modification time mtime and mode 0640 (folders 0750); the listed order is the archive order.
// Names with those suffixes are stored, others deflated.
std::vector<uint8_t> MakeZipWithTool(const std::vector<ZipToolInput>& inputs, time_t mtime);

// Offset of the end-of-central-directory record of an archive without a comment.
size_t ZipEndRecordOffset(const std::vector<uint8_t>& zip);
// Offset of the index-th central-directory header, following the headers' own lengths.
size_t ZipDirectoryHeaderOffset(const std::vector<uint8_t>& zip, unsigned index);
void PatchU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void PatchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
