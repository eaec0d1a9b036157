// Where the system's data files live: below the common application-data folder, in "Harrowin"
// and its subfolders. Every function creates the folders it names.
#pragma once

#include "platform/wide_string.h"

// The folder every data folder lives in, below the common application-data folder.
constexpr char16_t kVendorFolderName[] = u"Harrowin";

// A full path (one that begins with '/') is returned unchanged. Otherwise: the common
// application-data folder, "Harrowin", dirA and dirB (each skipped when empty), every folder
// created when missing, then file. False only when the application-data folder cannot be had.
bool GetCommonAppDataPath(WString& out, WStringView file, WStringView dirA, WStringView dirB = {});

// The common application-data folder followed by suffix (a separator is put between them);
// empty when the folder cannot be had.
WString GetCommonAppDataDir(WStringView suffix);

// The host address cache's folder, "Harrowin/qip", with a trailing '/'; false when it cannot be
// created.
bool GetQipCacheDir(WString& out);

// Creates path and every missing parent ('/' separates folders). Trailing separators are ignored; a path made only of
// separators fails, so does one naming an existing non-folder. 0, or -1 on failure.
int CreateDirectoryRecursive(WStringView path);
