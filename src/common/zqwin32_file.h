// The plain file stream: operating-system file calls, no logging.
#pragma once

#include "common/handle_file.h"

class ZQWin32File final : public ZHandleFile {
 public:
  ZQWin32File();
};
