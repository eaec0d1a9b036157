/*
 * Writes files and texts into a password-encrypted zip through libzip. Create opens the archive,
 * AddFile and AddText register sources, and Close makes libzip read them and write the result.
 * Since the data is read that late, the object keeps the entries and text buffers alive until the
 * archive is closed or discarded. Discard is the common end of each path and brings the object
 * back to its empty state.
 */
#include "cloud/sample_archive.h"

#include <zlib.h>

#include <algorithm>

#include "platform/clock.h"

namespace {

// Per entry beyond its name and data: local and central headers (30 + 46), the encryption
// header (12), a data descriptor (16) and room for the extra fields libzip may add.
constexpr uint64_t kEntryOverhead = 30 + 46 + 12 + 16 + 64;

}  // namespace

uint64_t ZSampleArchive::EntrySizeBound(const std::string& name, uint64_t size, bool compress) {
  // The name counts twice because both the local and the central header carry it; deflate is
  // charged at its worst case, which may exceed the input. A stored 1000-byte file with a 10-byte
  // name gives 168 + 20 + 1000 = 1188.
  return kEntryOverhead + 2 * name.size() + (compress ? compressBound(static_cast<uLong>(size)) : size);
}

ZSampleArchive::~ZSampleArchive() { Discard(); }

bool ZSampleArchive::Create(const std::string& path, const std::string& password, bool compress) {
  Discard();
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive_) {
    // Without an archive there is no handle to ask for the error, so one is built from the code.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    NoteError(&error);
    zip_error_fini(&error);
    return false;
  }
  password_ = password;
  compress_ = compress;
  sizeBound_ = kArchiveOverhead;
  return true;
}

bool ZSampleArchive::AddFile(const std::string& name, IZQFile* file, uint64_t size) {
  if (!archive_ || !file) return false;
  auto entry = std::make_unique<Entry>();
  entry->file = ZRefPtr<IZQFile>(file);
  entry->size = size;
  entry->mtime = GetUnixTime();
  zip_error_init(&entry->error);
  // The source keeps this raw pointer. Moving the unique_ptr into the vector, or growing the
  // vector, does not move the entry itself.
  zip_source_t* source = zip_source_function(archive_, &ReadFileSource, entry.get());
  if (!source) return NoteError(zip_get_error(archive_)), false;
  // Stored before AddSource because freeing the source on failure calls back into ReadFileSource
  // with this entry.
  entries_.push_back(std::move(entry));
  if (AddSource(name, source, size)) return true;
  zip_error_fini(&entries_.back()->error);
  entries_.pop_back();
  return false;
}

bool ZSampleArchive::AddText(const std::string& name, std::string text) {
  if (!archive_) return false;
  // The buffer source reads the text in place: it lives in the entry until the archive ends.
  auto holder = std::make_unique<std::string>(std::move(text));
  // The last argument 0 leaves the buffer with this object. The string sits behind a unique_ptr
  // because a short string keeps its characters inside itself and would move them when the vector
  // grows.
  zip_source_t* source = zip_source_buffer(archive_, holder->data(), holder->size(), 0);
  if (!source) return NoteError(zip_get_error(archive_)), false;
  const uint64_t size = holder->size();
  texts_.push_back(std::move(holder));
  if (AddSource(name, source, size)) return true;
  texts_.pop_back();
  return false;
}

bool ZSampleArchive::AddSource(const std::string& name, zip_source_t* source, uint64_t size) {
  const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    NoteError(zip_get_error(archive_));
    // The archive takes over the source only when the add succeeds; on failure it must be freed
    // here.
    zip_source_free(source);
    return false;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, at, compress_ ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_encryption(archive_, at, ZIP_EM_TRAD_PKWARE, password_.c_str()) != 0) {
    // The error text is taken before the delete, which may change the archive's error. The
    // half-configured entry is removed so that it is not written without its encryption.
    NoteError(zip_get_error(archive_));
    zip_delete(archive_, at);
    return false;
  }
  ++count_;
  sizeBound_ += EntrySizeBound(name, size, compress_);
  return true;
}

bool ZSampleArchive::Close(int* failedFile) {
  if (failedFile) *failedFile = -1;
  if (!archive_) return false;
  if (zip_close(archive_) == 0) {
    // A successful zip_close has freed the handle, so it is cleared before Discard could release
    // it again. A failed one leaves the archive open, and Discard below drops it.
    archive_ = nullptr;
    Discard();
    return true;
  }
  NoteError(zip_get_error(archive_));
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The index counts the files added through AddFile, not the texts. It stays -1 when the
    // failure came from elsewhere, such as writing the archive.
    if (entries_[i]->failed && failedFile) *failedFile = static_cast<int>(i);
  }
  Discard();
  return false;
}

void ZSampleArchive::Discard() {
  // Goes first: dropping the archive frees its sources, which still refer to the entries and texts
  // cleared below. lastError_ is left alone so that it can be read after a failed Close.
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
  for (auto& entry : entries_) zip_error_fini(&entry->error);
  entries_.clear();
  texts_.clear();
  count_ = 0;
  sizeBound_ = 0;
}

void ZSampleArchive::NoteError(zip_error_t* error) {
  const char* text = error ? zip_error_strerror(error) : nullptr;
  lastError_ = text ? text : "unknown libzip error";
}

// Serves libzip's requests for one file entry, with the read position and the error kept in that
// entry.
zip_int64_t ZSampleArchive::ReadFileSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* entry = static_cast<Entry*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Each open starts again at the beginning, so the file can be read more than once.
      entry->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const uint64_t left = entry->size - entry->offset;
      // A read is limited to 1 MiB, which also makes the 32-bit cast lossless. With a large enough
      // buffer, 2500000 bytes arrive as 1048576, 1048576 and 402848; then want is 0, which signals
      // the end.
      const auto want = static_cast<uint32_t>(std::min<uint64_t>({length, left, 0x100000}));
      if (want == 0) return 0;
      uint32_t got = 0;
      // The 64-bit offset is passed as low and high halves: 4294967301 becomes 5 and 1.
      const HRESULT hr = entry->file->ReadAt(static_cast<uint32_t>(entry->offset),
                                             static_cast<int32_t>(entry->offset >> 32), data, want, &got);
      // A file that shrank or failed since it was added must not pass for the whole file.
      if (hr < 0 || got == 0 || got > want) {
        // Lets Close find out which file broke the archive.
        entry->failed = true;
        zip_error_set(&entry->error, ZIP_ER_READ, 0);
        return -1;
      }
      entry->offset += got;
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = entry->size;
      st->mtime = static_cast<time_t>(entry->mtime);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry->error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;  // the entry belongs to the archive object
    case ZIP_SOURCE_SUPPORTS:
      // The -1 ends the variable argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}
