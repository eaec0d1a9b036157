/*
 * Opens a zip held in memory through libzip and copies its entries out in index order, decrypted
 * with one password. Encryption and compression method are recorded for the caller to judge, not
 * enforced. A failure midway leaves the entries read so far in out. The unique_ptr deleters close
 * each entry before the archive.
 */
#include "support/sample_archive_reader.h"

#include <zip.h>

#include <memory>

namespace {

struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

bool ReadSampleArchive(const std::string& bytes, const std::string& password, std::vector<SampleArchiveEntry>& out,
                       std::string& error) {
  out.clear();
  zip_error_t zerror;
  zip_error_init(&zerror);
  // The 0 leaves the buffer with the caller: libzip reads straight from bytes, which outlives the
  // local archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerror);
  std::unique_ptr<zip_t, ArchiveClose> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &zerror) : nullptr);
  if (!archive) {
    // The text belongs to zerror, so it is copied before zip_error_fini.
    error = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    // Opening takes over the source only on success; after a failure it is still ours to free.
    if (source) zip_source_free(source);
    return false;
  }
  zip_error_fini(&zerror);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      error = zip_strerror(archive.get());
      return false;
    }
    SampleArchiveEntry entry;
    entry.name = st.name;
    entry.encrypted = st.encryption_method == ZIP_EM_TRAD_PKWARE;
    entry.stored = st.comp_method == ZIP_CM_STORE;
    std::unique_ptr<zip_file_t, EntryClose> file(
        zip_fopen_index_encrypted(archive.get(), static_cast<zip_uint64_t>(i), 0, password.c_str()));
    if (!file) {
      error = "entry " + entry.name + ": " + zip_strerror(archive.get());
      return false;
    }
    entry.content.resize(st.size);
    zip_uint64_t done = 0;
    while (done < st.size) {
      const zip_int64_t n = zip_fread(file.get(), entry.content.data() + done, st.size - done);
      // A read of 0 before st.size is reached also fails, or the loop would never end.
      if (n <= 0) {
        error = "entry " + entry.name + ": " + zip_file_strerror(file.get());
        return false;
      }
      done += static_cast<zip_uint64_t>(n);
    }
    out.push_back(std::move(entry));
  }
  return true;
}
