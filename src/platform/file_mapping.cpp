/*
 * Creates mapping objects over open files, maps views of them and lets processes find a mapping by
 * name. MapFile builds each new object, duplicating the descriptor and fixing the size; named
 * requests first pass through OpenNamed, which consults this process's table and then a presence
 * file holding the mapped file's path. AddMapping turns the result into a handle, and
 * MapViewOfFile finds the object by that handle and maps pages from it. View lengths are kept in a
 * separate table, since unmapping must work from an address alone.
 */
#include "platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/kernel_object_internal.h"
#include "platform/object_names.h"
#include "platform/shared_object_file.h"

namespace {

constexpr char kMappingFileSuffix[] = ".mapping";

// Owns both descriptors, so they close when the last shared_ptr to the mapping goes. size_ is
// fixed at creation and is the limit MapViewOfFile checks views against.
class ZFileMapping final : public kernel::ZKernelObject {
 public:
  ZFileMapping(ZUniqueFd file, bool writable, uint64_t size, ZUniqueFd presence)
      : file_(std::move(file)), presence_(std::move(presence)), writable_(writable), size_(size) {}

  int fd() const { return file_.get(); }
  bool writable() const { return writable_; }
  uint64_t size() const { return size_; }

 private:
  ZUniqueFd file_;
  ZUniqueFd presence_;  // named mappings: the shared lock that tells other processes the name is in use
  const bool writable_;
  const uint64_t size_;
};

// Weak pointers let a mapping end while its name is still listed; OpenNamed treats an expired
// entry as absent and may overwrite it.
struct MappingNames {
  std::mutex lock;
  std::unordered_map<WString, std::weak_ptr<ZFileMapping>> byName;
};

MappingNames& Names() {
  // Never destroyed, so it can still be used while static objects are torn down at exit.
  static MappingNames* names = new MappingNames;
  return *names;
}

struct Views {
  std::mutex lock;
  std::map<const void*, size_t> lengths;
};

Views& MappedViews() {
  static Views* views = new Views;
  return *views;
}

template <typename T>
T* Fail(uint32_t error) {
  SetLastError(error);
  return nullptr;
}

std::shared_ptr<ZFileMapping> NoMapping(uint32_t error) {
  SetLastError(error);
  return nullptr;
}

std::string PathOfFd(int fd) {
  char target[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
  // incomplete and is given up as empty.
  return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string ReadWholeFile(int fd) {
  std::string out;
  char buffer[512];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool WriteWholeFile(int fd, const std::string& text) {
  return ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::optional<uint64_t> FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// A mapping over fd (duplicated) of the requested size, growing the file of a read-write mapping.
std::shared_ptr<ZFileMapping> MapFile(int fd, bool writable, uint64_t requested, ZUniqueFd presence) {
  ZUniqueFd file(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  const std::optional<uint64_t> fileSize = file.get() >= 0 ? FileSize(file.get()) : std::nullopt;
  if (!fileSize) return NoMapping(ERROR_INVALID_HANDLE);
  // For a file of 4096 bytes, a request of 0 gives 4096 and a request of 100 gives 100 without
  // touching the file; 8192 grows the file of a writable mapping and fails for a read-only one.
  const uint64_t size = requested ? requested : *fileSize;
  if (size == 0) return NoMapping(ERROR_FILE_INVALID);
  if (size > *fileSize) {
    if (!writable) return NoMapping(ERROR_ACCESS_DENIED);
    if (ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  return std::make_shared<ZFileMapping>(std::move(file), writable, size, std::move(presence));
}

// The recorded path comes from a file every user may write, so it is followed only when this
// process's user or the administrator wrote it, and only to a regular file (no link).
std::shared_ptr<ZFileMapping> OpenRecorded(ZPresenceFile presence, bool writable) {
  struct stat owner {};
  if (fstat(presence.fd.get(), &owner) != 0 || (owner.st_uid != geteuid() && owner.st_uid != 0)) {
    return NoMapping(ERROR_ACCESS_DENIED);
  }
  const std::string path = ReadWholeFile(presence.fd.get());
  if (path.empty()) return NoMapping(ERROR_FILE_NOT_FOUND);
  ZUniqueFd file(open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    // With O_NOFOLLOW a symbolic link fails as ELOOP, which is reported as denied access.
    SetLastErrorFromErrno(errno == ELOOP ? EACCES : errno);
    return nullptr;
  }
  struct stat st {};
  // The type is tested on the open descriptor, so replacing the path afterwards cannot change what
  // was tested.
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return NoMapping(ERROR_ACCESS_DENIED);
  MarkPresent(presence.fd.get());
  // Size 0 takes the file's present size. MapFile duplicates the descriptor, so file can close on
  // return.
  return MapFile(file.get(), writable, 0, std::move(presence.fd));
}

HANDLE AddMapping(std::shared_ptr<ZFileMapping> mapping, bool existed) {
  if (!mapping) return nullptr;
  HANDLE handle = kernel::AddHandle(std::move(mapping));
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// OpenFileMapping (fd < 0): the mapping this process or another made under name. Creation: a
// mapping over the caller's own file, recorded under the name unless the name is in use already
// (then ERROR_ALREADY_EXISTS). The caller opened that file itself, so its bytes are the ones every
// other process maps: MAP_SHARED views of one file share its pages.
HANDLE OpenNamed(const WString& name, bool writable, int fd, uint64_t size) {
  const bool create = fd >= 0;
  MappingNames& names = Names();
  // Held to the end, so two threads cannot both find the name absent here and register it.
  std::lock_guard<std::mutex> guard(names.lock);
  auto known = names.byName.find(name);
  std::shared_ptr<ZFileMapping> existing = known != names.byName.end() ? known->second.lock() : nullptr;
  if (existing && !create) return AddMapping(existing, true);
  const std::string folder = KernelObjectFolder();
  const std::string path = KernelObjectFilePathIn(folder, name, kMappingFileSuffix);
  if (folder.empty() || path.empty()) return Fail<void>(ERROR_PATH_NOT_FOUND);
  ZCreationGuard creation(folder);
  if (!creation.ok()) return nullptr;
  std::optional<ZPresenceFile> presence = OpenPresenceFile(path, create);
  if (!presence) return nullptr;
  const bool existed = presence->existed || existing;
  std::shared_ptr<ZFileMapping> mapping;
  if (!create) {
    if (!existed) return Fail<void>(ERROR_FILE_NOT_FOUND);
    mapping = OpenRecorded(std::move(*presence), writable);
  } else {
    // Only the first creator writes its path, and does so before MarkPresent; later creators leave
    // the record alone and still map their own descriptor.
    if (!existed) {
      const std::string filePath = PathOfFd(fd);
      if (filePath.empty() || !WriteWholeFile(presence->fd.get(), filePath)) return Fail<void>(ERROR_INVALID_HANDLE);
    }
    MarkPresent(presence->fd.get());
    mapping = MapFile(fd, writable, size, std::move(presence->fd));
  }
  if (mapping && !existing) names.byName[name] = mapping;
  return AddMapping(std::move(mapping), existed);
}

}  // namespace

HANDLE CreateFileMappingW(int fd, const SECURITY_ATTRIBUTES*, uint32_t protect, uint32_t maxSizeHigh,
                          uint32_t maxSizeLow, const WCHAR* name) {
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE) return Fail<void>(ERROR_INVALID_PARAMETER);
  if (fd < 0) return Fail<void>(ERROR_INVALID_HANDLE);
  const bool writable = protect == PAGE_READWRITE;
  // A high part of 1 and a low part of 0 make 4294967296; without the cast, shifting a 32-bit
  // value by 32 would be undefined.
  const uint64_t size = (static_cast<uint64_t>(maxSizeHigh) << 32) | maxSizeLow;
  const WString objectName = WideFrom(name);
  if (!objectName.empty()) return OpenNamed(objectName, writable, fd, size);
  return AddMapping(MapFile(fd, writable, size, ZUniqueFd()), false);
}

HANDLE OpenFileMappingW(uint32_t access, BOOL, const WCHAR* name) {
  const WString objectName = WideFrom(name);
  if (objectName.empty()) return Fail<void>(ERROR_INVALID_PARAMETER);
  return OpenNamed(objectName, (access & FILE_MAP_WRITE) != 0, -1, 0);
}

void* MapViewOfFile(HANDLE handle, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow, size_t bytes) {
  auto mapping = kernel::FindObjectOf<ZFileMapping>(handle);
  if (!mapping) return nullptr;
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable()) return Fail<void>(ERROR_ACCESS_DENIED);
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) != 0) return Fail<void>(ERROR_MAPPED_ALIGNMENT);
  if (offset >= mapping->size()) return Fail<void>(ERROR_ACCESS_DENIED);
  const uint64_t length = bytes ? bytes : mapping->size() - offset;
  // Comparing with the remainder avoids overflow in offset + length, and the check above keeps the
  // subtraction from wrapping. With size 10000 and offset 8192, bytes 0 maps 1808, while bytes
  // 4096 is refused.
  if (length > mapping->size() - offset) return Fail<void>(ERROR_ACCESS_DENIED);
  void* view = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, mapping->fd(),
                    static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  Views& views = MappedViews();
  std::lock_guard<std::mutex> guard(views.lock);
  views.lengths[view] = length;
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  Views& views = MappedViews();
  std::lock_guard<std::mutex> guard(views.lock);
  auto it = views.lengths.find(view);
  if (it == views.lengths.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  // Both steps happen under one hold of the lock. After munmap another thread's mmap may return
  // this same address, and its entry must wait until the old one is erased, or the erase would
  // remove it.
  munmap(const_cast<void*>(view), it->second);
  views.lengths.erase(it);
  return 1;
}

BOOL FlushViewOfFile(const void* view, size_t bytes) {
  Views& views = MappedViews();
  std::lock_guard<std::mutex> guard(views.lock);
  auto it = views.lengths.find(view);
  if (it == views.lengths.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  // For a view of 8192 bytes, 100 passes 100 to msync, while 0 or 9000 passes all 8192. The lock
  // is held through msync, so UnmapViewOfFile cannot remove the view meanwhile.
  const size_t length = bytes && bytes < it->second ? bytes : it->second;
  if (msync(const_cast<void*>(view), length, MS_SYNC) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  return 1;
}
