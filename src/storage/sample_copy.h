// The engine's own sample copies: byte-inverted files named "zvf*.tmp" that the data container
// keeps in the sample folder until they are uploaded. Only these files are ever deleted on the
// word of a record or a database row, so a row can never make the engine delete another file.
#pragma once

#include "platform/wide_string.h"

// The sample folder: the data directory's "temp" folder, without a trailing separator.
WString SampleFolder();
// True when path names a file directly inside the sample folder (no "." or ".." elements) whose
// name is "zvf", letters or digits, then ".tmp".
bool IsSampleCopy(WStringView path);
// Deletes path when it is a sample copy and a plain file; logs and leaves any other path alone.
void DeleteSampleCopy(WStringView path);
