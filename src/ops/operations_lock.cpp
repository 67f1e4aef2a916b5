/*
 * Keeps the one mutex behind OperationScope and renews it after a fork.
 */
#include "ops/operations_lock.h"

#include <new>

namespace lumora::ops {

namespace {

Mutex operationsMutex;

}  // namespace

Mutex& operationsLock() {
  return operationsMutex;
}

void forgetOperationsLockAfterFork() {
  // Built in place without destroying the old mutex, which may still be locked.
  new (&operationsMutex) Mutex();
}

}  // namespace lumora::ops
