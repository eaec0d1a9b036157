/*
 * Implements events as kernel objects whose signal is either a plain bool in this process or a
 * word in a mapped file shared between processes. CreateEventW picks the kind by whether a name is
 * given and registers the object for a handle; SetEvent and ResetEvent find it again by that
 * handle, change it and send a notification. TryAcquire takes the signal and UndoAcquire gives it
 * back. Local state relies on kernel::StateLock() alone, while shared state also needs the mutex
 * inside the mapping, since other processes do not hold this process's lock.
 */
#include "platform/event.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel_object_internal.h"
#include "platform/object_names.h"
#include "platform/process_identity.h"
#include "platform/shared_object_file.h"

namespace {

class ZEventBase : public kernel::ZKernelObject {
 public:
  bool IsWaitable() const override { return true; }
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

class ZLocalEvent final : public ZEventBase {
 public:
  ZLocalEvent(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  kernel::Acquire TryAcquire(uint32_t) override {
    if (!signalled_) return kernel::Acquire::kNotReady;
    // An auto-reset signal is consumed here: of two attempts after one Set, the first gets
    // kAcquired and the second kNotReady.
    if (!manualReset_) signalled_ = false;
    return kernel::Acquire::kAcquired;
  }
  void UndoAcquire(uint32_t) override { signalled_ = true; }
  void Set() override { signalled_ = true; }
  void Reset() override { signalled_ = false; }

 private:
  const bool manualReset_;
  bool signalled_;  // guarded by kernel::StateLock()
};

constexpr uint32_t kSharedEventMagic = 0x5A455654;  // "ZEVT"
constexpr char kEventFileSuffix[] = ".event";

// The layout of the shared file; every process of the machine maps the same bytes.
struct SharedEventState {
  uint32_t magic;
  uint32_t manualReset;
  uint32_t signalled;
  int32_t holderPid;  // the process that took the last token of an auto-reset event, or 0
  // Paired with holderPid because a pid can be reused: a later process with the same pid has
  // another start time.
  uint64_t holderStartTime;
  pthread_mutex_t lock;  // robust and process-shared
};

// Holds the robust mutex of the shared state; a holder that died leaves it to be taken over.
class ZSharedStateLock {
 public:
  explicit ZSharedStateLock(SharedEventState* state) : lock_(&state->lock) {
    // EOWNERDEAD still means the lock was obtained. Without pthread_mutex_consistent the following
    // unlock would leave the mutex permanently unusable.
    if (pthread_mutex_lock(lock_) == EOWNERDEAD) pthread_mutex_consistent(lock_);
  }
  ~ZSharedStateLock() { pthread_mutex_unlock(lock_); }
  ZSharedStateLock(const ZSharedStateLock&) = delete;
  ZSharedStateLock& operator=(const ZSharedStateLock&) = delete;

 private:
  pthread_mutex_t* lock_;
};

class ZSharedEvent final : public ZEventBase {
 public:
  // fd: the open shared file, held with a shared flock while open; state: its mapping.
  ZSharedEvent(int fd, SharedEventState* state) : fd_(fd), state_(state) {}
  ~ZSharedEvent() override {
    munmap(state_, sizeof(SharedEventState));
    close(fd_);
  }

  bool ChangesInOtherProcesses() const override { return true; }

  kernel::Acquire TryAcquire(uint32_t) override {
    ZSharedStateLock lock(state_);
    // If process A took the token and died, signalled is 0 and holderPid is A, so this sets
    // signalled to 1 and the lines below hand the token to the caller. The field is written
    // directly because Store would lock the same non-recursive mutex again.
    if (!state_->signalled && !state_->manualReset && TokenHolderIsGone()) state_->signalled = 1;
    if (!state_->signalled) return kernel::Acquire::kNotReady;
    if (!state_->manualReset) {
      state_->signalled = 0;
      const ProcessIdentity self = CurrentProcessIdentity();
      state_->holderPid = self.pid;
      state_->holderStartTime = self.startTime;
    }
    return kernel::Acquire::kAcquired;
  }
  void UndoAcquire(uint32_t) override { Set(); }
  void Set() override { Store(1); }
  void Reset() override { Store(0); }

 private:
  bool TokenHolderIsGone() const {
    return state_->holderPid != 0 && !IsProcessAlive({state_->holderPid, state_->holderStartTime});
  }
  // Set and Reset both forget the holder, so the death of an earlier holder cannot signal the
  // event again after either call.
  void Store(uint32_t signalled) {
    ZSharedStateLock lock(state_);
    state_->signalled = signalled;
    state_->holderPid = 0;
    state_->holderStartTime = 0;
  }

  const int fd_;
  SharedEventState* const state_;
};

// Run only for a newly created file, before it is marked present. The shared and robust attributes
// must be set before pthread_mutex_init uses them, and magic is written last.
void InitialiseState(SharedEventState* state, bool manualReset, bool signalled) {
  std::memset(state, 0, sizeof *state);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  state->manualReset = manualReset;
  state->signalled = signalled;
  state->magic = kSharedEventMagic;
}

SharedEventState* MapState(int fd) {
  void* view = mmap(nullptr, sizeof(SharedEventState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : static_cast<SharedEventState*>(view);
}

std::shared_ptr<ZSharedEvent> OpenShared(const WString& name, bool manualReset, bool signalled, bool& existed) {
  const std::string folder = KernelObjectFolder();
  const std::string path = KernelObjectFilePathIn(folder, name, kEventFileSuffix);
  if (folder.empty() || path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  ZCreationGuard guard(folder);
  if (!guard.ok()) return nullptr;
  std::optional<ZPresenceFile> file = OpenPresenceFile(path, true);
  if (!file) return nullptr;
  existed = file->existed;
  const int fd = file->fd.get();
  if (!existed && ftruncate(fd, sizeof(SharedEventState)) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st {};
  SharedEventState* state = nullptr;
  // The size is checked before mapping because touching mapped pages beyond the end of the file
  // raises SIGBUS.
  if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(SharedEventState))) state = MapState(fd);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!existed) InitialiseState(state, manualReset, signalled);
  if (state->magic != kSharedEventMagic) {
    // No ZSharedEvent owns the mapping yet, so it is unmapped by hand.
    munmap(state, sizeof *state);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  MarkPresent(fd);
  return std::make_shared<ZSharedEvent>(file->fd.release(), state);
}

template <void (ZEventBase::*change)()>
BOOL ChangeEvent(HANDLE handle) {
  auto event = kernel::FindObjectOf<ZEventBase>(handle);
  if (!event) return 0;
  // The change and its notification happen under one hold of the state lock.
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  (event.get()->*change)();
  kernel::NotifyStateChanged();
  return 1;
}

}  // namespace

HANDLE CreateEventW(const SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  const WString objectName = WideFrom(name);
  bool existed = false;
  std::shared_ptr<ZEventBase> event;
  if (objectName.empty()) {
    event = std::make_shared<ZLocalEvent>(manualReset != 0, initialState != 0);
  } else {
    event = OpenShared(objectName, manualReset != 0, initialState != 0, existed);
  }
  if (!event) return nullptr;
  HANDLE handle = kernel::AddHandle(std::move(event));
  // Success sets the last error too, as that is how callers tell a new event from an opened one.
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent<&ZEventBase::Set>(event); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent<&ZEventBase::Reset>(event); }
