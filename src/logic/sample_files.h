// The files behind queued items: opening a host's file item (through the host's own file
// factories when needed), the private byte-inverted sample copies in the sample folder, and the
// folder's upkeep. Copies are inverted so that no scanner mistakes them for the live files.
#pragma once

#include <cstdint>

#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "zqbw/izqbw_global_callback_set.h"
#include "zqbw/izqfile.h"
#include "zqbw/net_detect.h"

// Callbacks of this type in the global registry are the host's file factories.
constexpr uint32_t kGlobalCallbackFileCreators = 2;
// A sample copy older than this is removed by the folder's upkeep.
constexpr int64_t kSampleCopyMaxAgeSeconds = 604800;

// The item's file through each host file factory in turn (not inverted); the first that opens wins.
ZRefPtr<IZQFile> FindFileByCreators(const NetDetectFileItem* item, IZQBWGlobalCallbackSet* callbacks);

// Copies the whole stream, every byte inverted, into a new private "zvf" file in folder: its path,
// or empty (and no file left) when the stream could not be read to its end or the copy written.
WString CopyToScrambledTemp(IZQFile* source, WStringView folder);

// The item's path when it has one, else the name its file object reports.
WString GetFileObjectPath(const NetDetectFileItem* item);

struct SampleFolderUsage {
  uint64_t bytesKept = 0;  // the files left after the upkeep
  uint32_t filesRemoved = 0;
};
// Removes every plain file of folder created kSampleCopyMaxAgeSeconds or more before now and sums
// the sizes of the others. Folders and links are left alone.
SampleFolderUsage CleanSampleFolder(WStringView folder, int64_t now);
