// The records that travel between the logic databases and their users: a queued sample file or a
// queued MD5 query (UploadRecord), its status, and the channel table's value.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "zqbw/base.h"
#include "zqbw/net_detect.h"

class IZQFile;

// The status of a row or record. No other value is ever stored.
enum UploadStatus : uint32_t {
  kUploadDrop = 0,         // the row is deleted when saved
  kUploadDone = 1,         // uploaded, or answered by the cloud
  kUploadWaiting = 4,      // waiting for upload or query
  kUploadNotSaved = 6,     // records only: could not be saved
  kUploadNeedsPermit = 7,  // waiting for the host's permission, or attempts used up
};

// filetype bit 0: filename is the engine's own scrambled copy in its sample folder.
constexpr uint32_t kUploadFileScrambledCopy = 0x1;

// One queued item in memory. Records move (the done flag and the file reference go with the
// move, so a scrambled copy is deleted at most once); they are not copied.
struct UploadRecord {
  // realname loses a leading "\\?\" and its ASCII letters are lowered; filename is kept as given
  // (paths are case-sensitive here).
  UploadRecord(std::u16string filename, std::u16string realname, int64_t tmupload, uint32_t status, uint32_t filetype);
  ~UploadRecord();
  UploadRecord(UploadRecord&& other) noexcept;
  UploadRecord& operator=(UploadRecord&& other) noexcept;
  UploadRecord(const UploadRecord&) = delete;
  UploadRecord& operator=(const UploadRecord&) = delete;

  // md5 from a 16-byte digest, as 32 upper-case hex digits.
  void SetMd5(const uint8_t digest[16]);
  // key from the lowered realname, or the lowered filename when realname is empty.
  void ComputeKey();
  // The host's file item of this record; its texts point into filename and realname.
  NetDetectFileItem* FileItem();
  // Holds a new reference to file (NULL drops the one held): the open scrambled copy being uploaded.
  void AttachFile(IZQFile* file);
  IZQFile* file() const { return fileItem_.file; }
  uint32_t filetype() const { return fileItem_.flags; }
  bool IsScrambledCopy() const { return (fileItem_.flags & kUploadFileScrambledCopy) != 0; }

  std::u16string filename;
  std::u16string realname;
  int64_t tmupload = 0;
  char md5[33] = {};  // upper-case hex and a NUL; empty when not known
  uint32_t status = kUploadDrop;
  // At destruction with the scrambled-copy bit set, the copy at filename is deleted (only when it
  // is one of the engine's own sample copies).
  uint8_t done = 0;
  // File form only.
  std::string ticket;
  uint32_t maxCount = 0;  // the attempts a new row starts with
  // MD5 form only: the _key value, lower-case hex and a NUL.
  char key[33] = {};

 private:
  void MoveFrom(UploadRecord& other) noexcept;
  void Finish() noexcept;

  NetDetectFileItem fileItem_{};
};

using UploadRecordList = std::list<UploadRecord>;

// The value of the channel table.
struct ChannelInfo {
  std::u16string key;      // the channel's request key
  uint8_t autoUpload = 1;  // 1: new upload rows start at kUploadWaiting, 0: at kUploadNeedsPermit
  uint8_t changed = 0;     // set when the host changed the channel
  uint8_t hold = 0;        // the upload list waits in memory until a black result was seen
};

// Channel name -> channel record.
using ZQBWChannelMap = std::map<std::u16string, ChannelInfo>;
