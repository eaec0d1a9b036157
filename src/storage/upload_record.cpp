/*
 * Manages the life of an upload record, which owns a counted file reference and, once done, the
 * scrambled sample copy on disk. Destruction and move assignment both go through one clean-up
 * step, and a move strips the source of both duties so each is carried out once.
 */
#include <algorithm>
#include <utility>

#include "platform/hex_digits.h"
#include "platform/ref_ptr.h"
#include "storage/sample_copy.h"
#include "storage/upload_names.h"
#include "zqbw/izqfile.h"
#include "zqbw/upload_records.h"

UploadRecord::UploadRecord(std::u16string filenameIn, std::u16string realnameIn, int64_t tmuploadIn, uint32_t statusIn,
                           uint32_t filetype)
    : filename(std::move(filenameIn)), realname(UploadDisplayName(realnameIn)), tmupload(tmuploadIn), status(statusIn) {
  fileItem_.size = sizeof fileItem_;
  fileItem_.flags = filetype;
}

UploadRecord::~UploadRecord() { Finish(); }

UploadRecord::UploadRecord(UploadRecord&& other) noexcept { MoveFrom(other); }

UploadRecord& UploadRecord::operator=(UploadRecord&& other) noexcept {
  if (this != &other) {
    // Has to run before the move, while filename still names this record's own copy.
    Finish();
    MoveFrom(other);
  }
  return *this;
}

void UploadRecord::MoveFrom(UploadRecord& other) noexcept {
  filename = std::move(other.filename);
  realname = std::move(other.realname);
  tmupload = other.tmupload;
  std::copy(std::begin(other.md5), std::end(other.md5), md5);
  status = other.status;
  // The source is left not done, so its destructor does not delete the copy this record now
  // answers for.
  done = std::exchange(other.done, 0);
  ticket = std::move(other.ticket);
  maxCount = other.maxCount;
  std::copy(std::begin(other.key), std::end(other.key), key);
  fileItem_ = other.fileItem_;
  // The reference changes owner without being counted again; left in place, it would be released
  // twice.
  other.fileItem_.file = nullptr;
}

void UploadRecord::Finish() noexcept {
  AttachFile(nullptr);
  if (done && IsScrambledCopy()) DeleteSampleCopy(filename);
  done = 0;
}

void UploadRecord::SetMd5(const uint8_t digest[16]) {
  WriteHexDigits(digest, 16, HexCase::kUpper, md5);
  md5[32] = 0;
}

void UploadRecord::ComputeKey() {
  const std::string text = UploadKey(realname.empty() ? filename : realname);
  // The copy takes sizeof key characters from 32 digits and a terminator, so key must not exceed
  // 33.
  std::copy_n(text.c_str(), sizeof key, key);
}

NetDetectFileItem* UploadRecord::FileItem() {
  // The pointers are set afresh at each call because a move or assignment of the strings can
  // invalidate them.
  fileItem_.path = filename.c_str();
  fileItem_.displayName = realname.c_str();
  return &fileItem_;
}

void UploadRecord::AttachFile(IZQFile* file) {
  // The old reference is released at scope end, after the new one is counted, so attaching the
  // same file again cannot destroy it.
  ZRefPtr<IZQFile> previous = ZRefPtr<IZQFile>::Adopt(std::exchange(fileItem_.file, nullptr));
  fileItem_.file = ZRefPtr<IZQFile>(file).detach();
}
