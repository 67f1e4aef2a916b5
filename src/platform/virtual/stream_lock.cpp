#include "platform/virtual/stream_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <utility>

#include "base/mutex.h"
#include "platform/provider/device_results.h"
#include "platform/provider/unique_fd.h"
#include "platform/system/debug_channel.h"
#include "platform/system/immortal.h"

namespace lumora::platform::vcam {
namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupOrOthers = 0077;
// Another process may unlink the file it held between our open and our lock;
// a fresh file is then tried, a few times at most.
constexpr int kOpenAttempts = 4;

// The lock file's name: a hash of the key, which may be long and hold any
// byte. FNV-1a 64; a collision would only make two cameras share a lock.
std::string fileNameOf(const std::string& key) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char name[sizeof "virtual-camera-0123456789abcdef.lock"];
  std::snprintf(name, sizeof name, "virtual-camera-%016" PRIx64 ".lock", hash);
  return name;
}

bool ownedAndPrivate(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & kGroupOrOthers) == 0;
}

// The user's private directory, opened without following a link and checked
// on the open descriptor, so nothing can be swapped in after the check.
UniqueFd openLockDirectory() {
  if (!debugchannel::makePrivateDirectory()) return UniqueFd();
  UniqueFd directory(
      ::open(debugchannel::directory().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info{};
  if (!directory.valid() || ::fstat(directory.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !ownedAndPrivate(info)) {
    return UniqueFd();
  }
  return directory;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The whole file, for writing: what a lock of one process over another covers.
struct flock wholeFile(short type) {
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

// A regular file of ours in `directory`, never through a link.
UniqueFd openLockFile(int directory, const std::string& name, int extraFlags) {
  UniqueFd file(::openat(directory, name.c_str(),
                         O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | extraFlags,
                         kPrivateFileMode));
  struct stat info{};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return UniqueFd();
  }
  return file;
}

// The holds of this process, by key. A held key has its directory and its
// locked file open; the file is removed when the last hold goes (removed
// while still locked, so that whoever opened it meanwhile finds it replaced).
class HoldTable {
 public:
  static HoldTable& instance() { return storage().get(); }
  // A fork()ed child holds no lock of its parent: it forgets the table (the
  // parent's threads may hold its mutex) and leaks the descriptors.
  static void forgetInChild() { storage().rebuildInChild(); }

  HRESULT acquire(const std::string& key) {
    MutexLock lock(mtx_);
    auto found = holds_.find(key);
    if (found != holds_.end()) {
      ++found->second.holds;
      return S_OK;
    }
    Entry entry;
    entry.name = fileNameOf(key);
    entry.directory = openLockDirectory();
    if (entry.directory.valid()) {
      const HRESULT hr = lockFile(entry);
      if (FAILED(hr)) return hr;
    }
    holds_.emplace(key, std::move(entry));
    return S_OK;
  }

  void release(const std::string& key) {
    MutexLock lock(mtx_);
    auto found = holds_.find(key);
    if (found == holds_.end() || --found->second.holds > 0) return;
    Entry& entry = found->second;
    if (entry.file.valid()) ::unlinkat(entry.directory.get(), entry.name.c_str(), 0);
    holds_.erase(found);  // closing the file releases the lock
  }

  bool heldElsewhere(const std::string& key) {
    MutexLock lock(mtx_);
    if (holds_.count(key) != 0) return false;
    // Under the table's lock, so that no hold of this process is taken on
    // the file while it is open here: its close would drop that hold's lock.
    const UniqueFd directory = openLockDirectory();
    if (!directory.valid()) return false;
    const UniqueFd file = openLockFile(directory.get(), fileNameOf(key), 0);
    if (!file.valid()) return false;
    struct flock probe = wholeFile(F_WRLCK);
    return ::fcntl(file.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }

 private:
  struct Entry {
    std::string name;
    UniqueFd directory;
    UniqueFd file;  // locked; invalid when no lock could be made
    int holds = 1;
  };

  // kDeviceBusy when another process holds the lock; S_OK otherwise, with
  // `entry.file` locked, or left invalid when the file cannot be had.
  static HRESULT lockFile(Entry& entry) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      UniqueFd file = openLockFile(entry.directory.get(), entry.name, O_CREAT);
      if (!file.valid()) return S_OK;
      struct flock range = wholeFile(F_WRLCK);
      if (::fcntl(file.get(), F_SETLK, &range) != 0) {
        return errno == EAGAIN || errno == EACCES ? kDeviceBusy : S_OK;
      }
      // Locked: still the file the name gives, or one its holder removed?
      struct stat locked{};
      struct stat named{};
      if (::fstat(file.get(), &locked) == 0 &&
          ::fstatat(entry.directory.get(), entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(locked, named)) {
        entry.file = std::move(file);
        return S_OK;
      }
    }
    return S_OK;
  }

  static Immortal<HoldTable>& storage() {
    static Immortal<HoldTable> table;
    return table;
  }

  Mutex mtx_;
  std::map<std::string, Entry> holds_ GUARDED_BY(mtx_);
};

[[maybe_unused]] const int forgetInChildRegistered =
    pthread_atfork(nullptr, nullptr, &HoldTable::forgetInChild);

}  // namespace

HRESULT StreamHold::acquire(const std::string& key, std::unique_ptr<StreamHold>* hold) {
  const HRESULT hr = HoldTable::instance().acquire(key);
  if (SUCCEEDED(hr)) *hold = std::make_unique<StreamHold>(key);
  return hr;
}

bool StreamHold::heldElsewhere(const std::string& key) {
  return HoldTable::instance().heldElsewhere(key);
}

StreamHold::~StreamHold() {
  HoldTable::instance().release(key_);
}

}  // namespace lumora::platform::vcam
