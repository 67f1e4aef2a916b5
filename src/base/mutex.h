// A mutex that clang's thread-safety check knows, and the guard that holds it
// for a scope. Data a Mutex guards is declared GUARDED_BY(thatMutex); a build
// with -Wthread-safety then refuses code that touches it without the lock.
//
//   Mutex mutex_;
//   int frames_ GUARDED_BY(mutex_) = 0;
//   ...
//   MutexLock lock(mutex_);
//   cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return frames_ > 0; });
//
// A condition wait releases and re-takes the lock inside the standard
// library, where the checker does not look; the lock is held again when the
// wait returns, which is all the checker needs to know. A predicate passed to
// the wait runs under the lock and says so with REQUIRES.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // For code the checker cannot follow (a callback run under this lock):
  // states that the caller holds it. Checks nothing at run time.
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction; may release and re-take it
// in between. Not copyable; lives on the stack of the thread that took it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  // The standard lock underneath, for std::condition_variable's waits.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};
