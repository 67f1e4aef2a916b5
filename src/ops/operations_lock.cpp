#include "ops/operations_lock.h"

#include <new>

namespace lumora::ops {

void OperationsLock::lock() {
  std::unique_lock<std::mutex> guard(queue_);
  const uint64_t ticket = nextTicket_++;
  turn_.wait(guard, [&] { return serving_ == ticket; });
}

void OperationsLock::unlock() {
  {
    std::lock_guard<std::mutex> guard(queue_);
    ++serving_;
  }
  // Every waiter checks whether the turn is its own: a handful of threads
  // at most, each woken once per operation.
  turn_.notify_all();
}

uint64_t OperationsLock::waiting() const {
  std::lock_guard<std::mutex> guard(queue_);
  return nextTicket_ == serving_ ? 0 : nextTicket_ - serving_ - 1;
}

void OperationsLock::forgetAfterFork() {
  // Not destroyed first: a destructor could wait for the parent's threads.
  new (&queue_) std::mutex();
  new (&turn_) std::condition_variable();
  nextTicket_ = 0;
  serving_ = 0;
}

namespace {

OperationsLock operationsMutex;

}  // namespace

OperationsLock& operationsLock() {
  return operationsMutex;
}

void forgetOperationsLockAfterFork() {
  operationsMutex.forgetAfterFork();
}

}  // namespace lumora::ops
