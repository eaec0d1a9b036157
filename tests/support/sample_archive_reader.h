// Reads sample archives the way the cloud's unpacker does: every entry must carry traditional
// PKWARE encryption and open with the request key. Names come back in archive order.
#pragma once

#include <string>
#include <vector>

struct SampleArchiveEntry {
  std::string name;
  std::string content;
  bool encrypted = false;  // traditional PKWARE
  bool stored = false;     // compression method "store"
};

// False (and the reason in error) when the bytes are no zip or an entry cannot be read with
// password.
bool ReadSampleArchive(const std::string& bytes, const std::string& password, std::vector<SampleArchiveEntry>& out,
                       std::string& error);
