// The file stream whose creation, read, write, seek and size calls go through the file-API
// provider's table when a provider filled the entry, else to the operating system. It logs each
// open and close at the normal level.
#pragma once

#include "common/handle_file.h"

class Safe_ZQFile final : public ZHandleFile {
 public:
  Safe_ZQFile();
};
