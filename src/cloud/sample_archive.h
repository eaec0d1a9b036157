// One sample archive being written: a zip whose entries carry traditional PKWARE encryption (the
// cloud's unpacker reads only that) keyed by the request key, stored or deflated. libzip writes
// the whole archive at Close, reading the added files then; until then they stay referenced.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

class ZSampleArchive {
 public:
  // The end records, with room for the ZIP64 ones.
  static constexpr uint64_t kArchiveOverhead = 22 + 56 + 20;
  // What one entry can add to the archive: its data (deflate's worst case when compressing), its
  // headers and its directory record.
  static uint64_t EntrySizeBound(const std::string& name, uint64_t size, bool compress);

  ZSampleArchive() = default;
  ~ZSampleArchive();
  ZSampleArchive(const ZSampleArchive&) = delete;
  ZSampleArchive& operator=(const ZSampleArchive&) = delete;

  // Starts an empty archive that Close writes over path (an existing file there is replaced; its
  // permission bits carry over to the written archive). False when libzip refuses.
  bool Create(const std::string& path, const std::string& password, bool compress);
  // Adds the first size bytes of file under name (UTF-8). False for a name the archive already
  // holds or when libzip refuses; the archive is unchanged then.
  bool AddFile(const std::string& name, IZQFile* file, uint64_t size);
  bool AddText(const std::string& name, std::string text);

  // Writes the archive and ends it. On failure nothing is left at the path beyond what was there
  // before, and failedFile (when given) receives the index, in AddFile order, of the file that
  // could not be read in full (it shrank or failed), or -1 when the failure lies elsewhere (a
  // full disk).
  bool Close(int* failedFile = nullptr);
  // Ends the archive without writing anything.
  void Discard();

  bool isOpen() const { return archive_ != nullptr; }
  size_t entryCount() const { return count_; }
  // A size the written archive cannot exceed.
  uint64_t SizeBound() const { return sizeBound_; }
  // libzip's description of the last failure.
  const std::string& lastError() const { return lastError_; }

 private:
  // A file added to the archive; libzip reads it through ReadFileSource while it writes.
  struct Entry {
    ZRefPtr<IZQFile> file;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool failed = false;
    zip_error_t error{};
    int64_t mtime = 0;
  };
  bool AddSource(const std::string& name, zip_source_t* source, uint64_t size);
  void NoteError(zip_error_t* error);
  static zip_int64_t ReadFileSource(void* entry, void* data, zip_uint64_t length, zip_source_cmd_t command);

  // The entries outlive the archive handle: libzip reads them during Close.
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<std::string>> texts_;
  zip_t* archive_ = nullptr;
  std::string password_;
  bool compress_ = false;
  size_t count_ = 0;
  uint64_t sizeBound_ = 0;
  std::string lastError_;
};
