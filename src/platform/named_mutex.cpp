#include "platform/named_mutex.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/kernel_object_internal.h"
#include "platform/mutex_ownership.h"
#include "platform/object_names.h"
#include "platform/shared_object_file.h"
#include "platform/thread.h"

namespace {

constexpr uint8_t kReleasedMark = 0;
constexpr uint8_t kHeldMark = 1;
constexpr char kLockFileSuffix[] = ".mutex";
constexpr char kUsersFileSuffix[] = ".mutex-users";

class ZMutexObject;

// One object per name in this process, so the threads of the process share its ownership state
// and its single open lock file (flock excludes between open files, even within one process).
struct NameRegistry {
  std::mutex lock;
  std::unordered_map<WString, std::weak_ptr<ZMutexObject>> byName;
};

NameRegistry& Names() {
  static NameRegistry* registry = new NameRegistry;
  return *registry;
}

class ZMutexObject final : public kernel::ZKernelObject, public std::enable_shared_from_this<ZMutexObject> {
 public:
  ZMutexObject(WString name, int lockFd, ZUniqueFd users)
      : name_(std::move(name)), lockFd_(lockFd), users_(std::move(users)) {}
  ~ZMutexObject() override;

  bool IsWaitable() const override { return true; }
  bool ChangesInOtherProcesses() const override { return lockFd_ >= 0; }
  kernel::Acquire TryAcquire(uint32_t tid) override;
  void UndoAcquire(uint32_t tid) override;

  // Under kernel::StateLock().
  bool Release(uint32_t tid);
  void Abandon(uint32_t tid);

 private:
  bool TakeLockFile(bool& abandoned);
  void DropLockFile(bool markReleased);
  void DropOwnership(bool markReleased);

  const WString name_;
  const int lockFd_;  // -1 for an unnamed mutex
  ZUniqueFd users_;   // holds the shared lock that tells other processes the mutex is open here
  // Guarded by kernel::StateLock().
  uint32_t owner_ = 0;
  uint32_t recursion_ = 0;
  bool abandoned_ = false;      // unnamed: the last owner ended without releasing
  bool tookAbandoned_ = false;  // the current ownership began as WAIT_ABANDONED
};

// The mutexes the thread owns, kept alive by it (as a kernel keeps an owned mutex), and abandoned
// when the thread ends.
struct OwnedMutexes {
  std::vector<std::shared_ptr<ZMutexObject>> mutexes;
  ~OwnedMutexes() { kernel::AbandonMutexesOfThisThread(); }
};
thread_local OwnedMutexes t_owned;

void AddOwned(std::shared_ptr<ZMutexObject> mutex) { t_owned.mutexes.push_back(std::move(mutex)); }

// The caller keeps its own reference, so this never destroys the mutex under the state lock.
void RemoveOwned(const ZMutexObject* mutex) {
  auto& list = t_owned.mutexes;
  auto it = std::find_if(list.begin(), list.end(), [mutex](const auto& held) { return held.get() == mutex; });
  if (it != list.end()) list.erase(it);
}

ZMutexObject::~ZMutexObject() {
  if (lockFd_ >= 0) close(lockFd_);
  if (name_.empty()) return;
  NameRegistry& registry = Names();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.byName.find(name_);
  if (it != registry.byName.end() && it->second.expired()) registry.byName.erase(it);
}

kernel::Acquire ZMutexObject::TryAcquire(uint32_t tid) {
  if (owner_ == tid) {
    ++recursion_;
    return kernel::Acquire::kAcquired;
  }
  if (owner_ != 0) return kernel::Acquire::kNotReady;
  bool diedHolding = false;
  if (lockFd_ >= 0 && !TakeLockFile(diedHolding)) return kernel::Acquire::kNotReady;
  owner_ = tid;
  recursion_ = 1;
  // A named mutex's lock file is the one record of abandonment in every process: this process's
  // flag goes stale once another process has taken and released the mutex since.
  tookAbandoned_ = lockFd_ >= 0 ? diedHolding : abandoned_;
  abandoned_ = false;
  AddOwned(shared_from_this());
  return tookAbandoned_ ? kernel::Acquire::kAbandoned : kernel::Acquire::kAcquired;
}

void ZMutexObject::UndoAcquire(uint32_t tid) {
  if (owner_ != tid) return;
  if (recursion_ > 1) {
    --recursion_;
    return;
  }
  // The next owner must still learn that the mutex was abandoned.
  const bool wasAbandoned = tookAbandoned_;
  DropOwnership(!wasAbandoned);
  abandoned_ = wasAbandoned;
}

bool ZMutexObject::Release(uint32_t tid) {
  if (owner_ != tid || recursion_ == 0) return false;
  if (--recursion_ == 0) {
    DropOwnership(true);
    kernel::NotifyStateChanged();
  }
  return true;
}

void ZMutexObject::Abandon(uint32_t tid) {
  if (owner_ != tid) return;
  DropOwnership(false);
  abandoned_ = true;
}

void ZMutexObject::DropOwnership(bool markReleased) {
  owner_ = 0;
  recursion_ = 0;
  if (lockFd_ >= 0) DropLockFile(markReleased);
  RemoveOwned(this);
}

bool ZMutexObject::TakeLockFile(bool& abandoned) {
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
  uint8_t mark = kReleasedMark;
  abandoned = pread(lockFd_, &mark, 1, 0) == 1 && mark == kHeldMark;
  if (!abandoned) (void)!pwrite(lockFd_, &kHeldMark, 1, 0);
  return true;
}

void ZMutexObject::DropLockFile(bool markReleased) {
  if (markReleased) (void)!pwrite(lockFd_, &kReleasedMark, 1, 0);
  flock(lockFd_, LOCK_UN);
}

// The process's object for name, opened on first use. created tells whether no process had the
// mutex open: then it is new, as a kernel mutex is once its last handle closed, and a held mark left
// by a process that died long ago no longer reports it abandoned.
std::shared_ptr<ZMutexObject> FindOrOpenNamed(const WString& name, bool& created) {
  NameRegistry& registry = Names();
  std::lock_guard<std::mutex> guard(registry.lock);
  created = false;
  auto known = registry.byName.find(name);
  if (known != registry.byName.end()) {
    if (auto existing = known->second.lock()) return existing;
  }
  const std::string folder = KernelObjectFolder();
  const std::string lockPath = KernelObjectFilePathIn(folder, name, kLockFileSuffix);
  const std::string usersPath = KernelObjectFilePathIn(folder, name, kUsersFileSuffix);
  if (folder.empty() || lockPath.empty() || usersPath.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  ZCreationGuard creation(folder);
  if (!creation.ok()) return nullptr;
  std::optional<ZPresenceFile> users = OpenPresenceFile(usersPath, true);
  if (!users) return nullptr;
  ZUniqueFd lockFile = OpenObjectFile(lockPath, true);
  if (lockFile.get() < 0) return nullptr;
  created = !users->existed;
  if (created) (void)!pwrite(lockFile.get(), &kReleasedMark, 1, 0);
  MarkPresent(users->fd.get());
  auto mutex = std::make_shared<ZMutexObject>(name, lockFile.release(), std::move(users->fd));
  registry.byName[name] = mutex;
  return mutex;
}

}  // namespace

namespace kernel {

void AbandonMutexesOfThisThread() {
  std::vector<std::shared_ptr<ZMutexObject>> owned;
  {
    std::lock_guard<std::mutex> guard(StateLock());
    owned = t_owned.mutexes;  // Abandon() edits the thread's list
    for (const auto& mutex : owned) mutex->Abandon(GetCurrentThreadId());
    if (!owned.empty()) NotifyStateChanged();
  }
}

}  // namespace kernel

HANDLE CreateMutexW(const SECURITY_ATTRIBUTES*, BOOL initialOwner, const WCHAR* name) {
  const WString objectName = WideFrom(name);
  bool created = true;
  std::shared_ptr<ZMutexObject> mutex = objectName.empty() ? std::make_shared<ZMutexObject>(WString(), -1, ZUniqueFd())
                                                           : FindOrOpenNamed(objectName, created);
  if (!mutex) return nullptr;
  if (created && initialOwner) {
    std::lock_guard<std::mutex> guard(kernel::StateLock());
    mutex->TryAcquire(GetCurrentThreadId());
  }
  HANDLE handle = kernel::AddHandle(mutex);
  if (handle) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = kernel::FindObjectOf<ZMutexObject>(handle);
  if (!mutex) return 0;
  std::lock_guard<std::mutex> guard(kernel::StateLock());
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  return 1;
}
