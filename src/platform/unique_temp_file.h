// The system's unique temporary-name function: a new, empty file "<prefix>XXXX.tmp" in a folder,
// readable and writable by its owner only. Work files and private sample copies are made this way,
// so that no other user of the machine can read them or plant a file under their name.
#pragma once

#include "platform/wide_string.h"

// The full path of the new file (created with O_EXCL and mode 0600; an existing name is never
// reused), or empty when the folder is missing or no free name was found. The prefix keeps at most
// three characters, as the system's names always have.
WString CreateUniqueTempFile(WStringView folder, WStringView prefix);
