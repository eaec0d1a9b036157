// Downloads of the zipped lists the cloud publishes (sign lists, false-positive lists,
// application-type lists): the archive comes into a work file, its first entry is extracted into
// a work file of its own, and the archive is removed. The entry's stored name is never used as a
// path, and both the archive and the entry are held to a size limit.
#pragma once

#include <cstdint>

#include "platform/wide_string.h"
#include "zqbw/base.h"

class ZHttpClient;

// Extracts the first entry of the archive at zipPath into a new "fsf" work file in folder: true and
// outPath, or false (nothing left behind) for a missing or damaged archive, an empty one, a wrong
// password or an entry larger than maxBytes. password NULL: the entry is not encrypted.
bool UnZipSignFile(WStringView zipPath, WStringView folder, uint64_t maxBytes, const char* password, WString& outPath);

// Fetches the archive at url (two tries of at most 180000 ms each, the answer capped at maxBytes)
// and unzips it as UnZipSignFile does: S_OK and outPath, or E_FAIL. The client's sink and settings
// stay as the caller set them.
HRESULT ZQDownloadFile(ZHttpClient& client, WStringView url, WStringView folder, uint32_t maxBytes,
                       const char* password, WString& outPath);
