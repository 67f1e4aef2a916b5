// The module-wide operations lock: every bound operation runs under it, so
// no two ever overlap, whichever threads call; what a single thread sees is
// what it would see alone. The module layer calls the operations only with
// the interpreter lock released, so no thread ever holds this lock while it
// waits for the interpreter lock.
//
// One object for the process, built at library load; the reader's workers
// never take it.
#pragma once

#include "base/mutex.h"

namespace lumora::ops {

Mutex& operationsLock();
// In a fork()ed child, on its only thread: another thread of the parent may
// have been inside an operation at the fork, and its lock would stay held.
void forgetOperationsLockAfterFork();

// Holds the operations lock for the duration of one operation.
class SCOPED_CAPABILITY OperationScope {
 public:
  OperationScope() ACQUIRE(operationsLock()) : lock_(operationsLock()) {}
  ~OperationScope() RELEASE() {}
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  MutexLock lock_;
};

}  // namespace lumora::ops
