// Kernel events of the stand-in. Handles are numbers in a table of this
// process (never reused, never null); named events live in a namespace of
// this process too. The table is immortal because the engine may close its
// event handle while the process tears down. Any thread.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "platform/system/faults.h"
#include "platform/system/immortal.h"
#include "platform/system/win32.h"

namespace lumora::platform {
namespace {

class Event {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void set() {
    {
      MutexLock lock(mutex_);
      signalled_ = true;
    }
    // Notified after the unlock: a waiter woken under the lock would only
    // block on it again, one more context switch per signal.
    if (manualReset_) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }
  void reset() {
    MutexLock lock(mutex_);
    signalled_ = false;
  }
  // True when the event was signalled within `milliseconds` (INFINITE waits for good).
  bool wait(DWORD milliseconds) {
    // The clock is read before the lock: in a virtual machine a clock read
    // can be a system call, and a set() meanwhile would block on the lock.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    MutexLock lock(mutex_);
    const auto isSignalled = [&]() REQUIRES(mutex_) { return signalled_; };
    if (milliseconds == INFINITE) {
      changed_.wait(lock.native(), isSignalled);
    } else if (!changed_.wait_until(lock.native(), deadline, isSignalled)) {
      return false;
    }
    // An auto-reset event lets exactly one waiter through per signal.
    if (!manualReset_) signalled_ = false;
    return true;
  }

 private:
  const bool manualReset_;
  Mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ GUARDED_BY(mutex_);
};

class HandleTable {
 public:
  HANDLE create(bool manualReset, bool signalled, const wchar_t* name) {
    MutexLock lock(mutex_);
    std::shared_ptr<Event> event;
    const bool named = name != nullptr && name[0] != L'\0';
    if (named) {
      // An existing event of that name is opened as it is: neither its reset
      // mode nor its signalled state changes.
      auto found = names_.find(name);
      if (found != names_.end()) event = found->second.lock();
    }
    if (!event) {
      event = std::make_shared<Event>(manualReset, signalled);
      if (named) names_[name] = event;
    }
    const uintptr_t id = nextId_++;
    handles_[id] = event;
    return reinterpret_cast<HANDLE>(id);
  }

  std::shared_ptr<Event> find(HANDLE handle) {
    MutexLock lock(mutex_);
    auto found = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return found == handles_.end() ? nullptr : found->second;
  }

  bool close(HANDLE handle) {
    MutexLock lock(mutex_);
    if (handles_.erase(reinterpret_cast<uintptr_t>(handle)) == 0) return false;
    // A name lives as long as one of its event's handles.
    for (auto it = names_.begin(); it != names_.end();) {
      it = it->second.expired() ? names_.erase(it) : std::next(it);
    }
    return true;
  }

 private:
  // Handle values start above small integers so that a stray 0, 1 or -1
  // (null, true, INVALID_HANDLE_VALUE) never names an event.
  static constexpr uintptr_t kFirstHandle = 0x1000;

  Mutex mutex_;
  uintptr_t nextId_ GUARDED_BY(mutex_) = kFirstHandle;
  std::map<uintptr_t, std::shared_ptr<Event>> handles_ GUARDED_BY(mutex_);
  std::map<std::wstring, std::weak_ptr<Event>> names_ GUARDED_BY(mutex_);
};

Immortal<HandleTable>& handleTable() {
  static Immortal<HandleTable> table;
  return table;
}

HandleTable& handles() {
  return handleTable().get();
}

// A fork()ed child inherits the parent's events, which a thread that exists
// only in the parent may hold locked; the child starts with no events.
void forgetEventsInChild() {
  handleTable().rebuildInChild();
}
[[maybe_unused]] const int forgetEventsRegistered =
    pthread_atfork(nullptr, nullptr, &forgetEventsInChild);

}  // namespace
}  // namespace lumora::platform

using lumora::platform::handles;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) {
  if (FAILED(lumora::platform::faults::check(lumora::platform::faults::Call::CreateEventW))) {
    return nullptr;
  }
  return handles().create(manualReset != FALSE, initialState != FALSE, name);
}

BOOL SetEvent(HANDLE event) {
  auto found = handles().find(event);
  if (!found) return FALSE;
  found->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto found = handles().find(event);
  if (!found) return FALSE;
  found->reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto found = handles().find(handle);
  if (!found) return WAIT_FAILED;
  return found->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
  return handles().close(handle) ? TRUE : FALSE;
}
