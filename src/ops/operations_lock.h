// The module-wide operations lock: every bound operation runs under it, so
// no two ever overlap, whichever threads call; what a single thread sees is
// what it would see alone. The module layer calls the operations only with
// the interpreter lock released, so no thread ever holds this lock while it
// waits for the interpreter lock.
//
// It is handed over in the order it was asked for (a ticket lock): a plain
// mutex lets the thread that just released it take it straight back, so a
// thread looping reads on a silent camera could keep every other caller out
// for seconds. In turn, no call waits for more than the calls queued before
// it, each one at most once.
//
// One object for the process, built at library load; the reader's workers
// never take it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/thread_annotations.h"

namespace lumora::ops {

class CAPABILITY("mutex") OperationsLock {
 public:
  OperationsLock() = default;
  OperationsLock(const OperationsLock&) = delete;
  OperationsLock& operator=(const OperationsLock&) = delete;

  // Draws the next ticket and waits until it is served.
  void lock() ACQUIRE();
  void unlock() RELEASE();

  // How many callers wait for their turn now, the holder not counted.
  uint64_t waiting() const;

  // In a fork()ed child, on its only thread: the threads that held or waited
  // for the lock exist in the parent only, and so may the one inside the
  // guard below. Rebuilt free, with no ticket drawn.
  void forgetAfterFork();

 private:
  // Guards the two counters only; never held while an operation runs.
  mutable std::mutex queue_;
  std::condition_variable turn_;
  // The ticket the next caller draws, and the one whose turn it is; they are
  // equal while the lock is free. Wrapping is harmless: only equality counts.
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

OperationsLock& operationsLock();
// In a fork()ed child, on its only thread: another thread of the parent may
// have been inside an operation at the fork, and its lock would stay held.
void forgetOperationsLockAfterFork();

// Holds the operations lock for the duration of one operation.
class SCOPED_CAPABILITY OperationScope {
 public:
  OperationScope() ACQUIRE(operationsLock()) { operationsLock().lock(); }
  ~OperationScope() RELEASE() { operationsLock().unlock(); }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
};

}  // namespace lumora::ops
