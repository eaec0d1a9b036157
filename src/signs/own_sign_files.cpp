/*
 * Keeps a process-wide set of paths behind one mutex, so that any thread can add, test or drop a
 * path.
 */
#include "signs/own_sign_files.h"

#include <mutex>
#include <set>

namespace {

struct OwnSignFiles {
  std::mutex lock;
  std::set<WString, std::less<>> paths;
};

OwnSignFiles& Files() {
  static OwnSignFiles* files = new OwnSignFiles();  // outlives every component released at exit
  return *files;
}

}  // namespace

void NoteOwnSignFile(WStringView path) {
  std::lock_guard<std::mutex> guard(Files().lock);
  Files().paths.emplace(path);
}

bool IsOwnSignFile(WStringView path) {
  std::lock_guard<std::mutex> guard(Files().lock);
  return Files().paths.count(path) != 0;
}

void ForgetOwnSignFile(WStringView path) {
  std::lock_guard<std::mutex> guard(Files().lock);
  // Erasing goes through find, because std::set::erase accepts a view as the key only from C++23.
  const auto it = Files().paths.find(path);
  if (it != Files().paths.end()) Files().paths.erase(it);
}
