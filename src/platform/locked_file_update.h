// Small shared text files (INI files, the registry store) that several processes read and
// write: readers see the old content or the new one, never a mix, and writers never lose one
// another's changes.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The whole file, or nothing when it is missing, unreadable or larger than maxBytes.
std::optional<std::string> ReadSmallFile(const std::string& fsPath, size_t maxBytes);

// Under an exclusive lock shared by every process, hands the current content (empty for a
// missing file) to edit; when edit returns true the new content is written to a temporary file
// in the same folder, flushed and renamed over the target. False when edit declines or any step
// fails (the file then keeps its old content).
bool UpdateFileLocked(const std::string& fsPath, size_t maxBytes, const std::function<bool(std::string&)>& edit);
