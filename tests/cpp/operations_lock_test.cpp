// The operations lock hands itself over in the order it was asked for: a
// thread that releases it and asks again at once queues behind the callers
// already waiting, so nobody waits for more than the calls before it. And a
// fork()ed child is not kept out by a parent's thread that held it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {
namespace {

// Generous: how long a test waits for a thread to join the queue.
constexpr auto kQueueDeadline = std::chrono::seconds(30);

// Waits until `count` callers wait for the lock; false past the deadline.
bool waitForWaiting(const OperationsLock& lock, uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kQueueDeadline;
  while (lock.waiting() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(OperationsLock, ServesWaitingCallersInTheOrderTheyAsked) {
  constexpr int kCallers = 8;
  OperationsLock lock;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> callers;
  lock.lock();
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      lock.lock();
      {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.push_back(i);
      }
      lock.unlock();
    });
    // The next caller starts only once this one is in the queue.
    ASSERT_TRUE(waitForWaiting(lock, static_cast<uint64_t>(i) + 1));
  }
  lock.unlock();
  for (auto& caller : callers) caller.join();
  std::vector<int> expected;
  for (int i = 0; i < kCallers; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(lock.waiting(), 0u);
}

// One thread loops short operations back to back, as a thread looping reads
// does; another asks for the lock again and again. Each time it waits, the
// looping thread finishes at most the one operation it was in.
TEST(OperationsLock, ALoopingCallerNeverOvertakesAWaitingOne) {
  constexpr int kRounds = 100;
  OperationsLock lock;
  std::atomic<bool> stop{false};
  // Operations of the looping thread that ended with a caller waiting.
  std::atomic<int> overtaking{0};
  std::thread looper([&] {
    while (!stop.load()) {
      lock.lock();
      std::this_thread::yield();
      if (lock.waiting() > 0) overtaking.fetch_add(1);
      lock.unlock();
    }
  });
  int worst = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Away from the lock a while, as a caller between its calls: the looping
    // thread has it when this one asks.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Everything counted before this round was counted under the lock this
    // thread took last, so it is all in `before`.
    const int before = overtaking.load();
    lock.lock();
    const int waitedFor = overtaking.load() - before;
    lock.unlock();
    if (waitedFor > worst) worst = waitedFor;
  }
  stop.store(true);
  looper.join();
  EXPECT_LE(worst, 1);
}

// Many threads at once, each taking the lock many times: the lock still
// excludes (the counter is never touched by two at once) and nobody is lost.
TEST(OperationsLock, ExcludesUnderManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kTimes = 2000;
  OperationsLock lock;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTimes; ++i) {
        lock.lock();
        if (inside.fetch_add(1) != 0) overlapped.store(true);
        ++counter;
        inside.fetch_sub(1);
        lock.unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, kThreads * kTimes);
  EXPECT_EQ(lock.waiting(), 0u);
}

#ifndef _WIN32
// A parent's thread holds the module's lock, and another waits for it, when
// the process forks: the child takes the lock at once all the same.
TEST(OperationsLock, AForkedChildIsNotKeptOutByAParentsHolder) {
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    OperationScope operation;
    holding.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding.load()) std::this_thread::yield();
  std::thread waiter([] { OperationScope operation; });
  ASSERT_TRUE(waitForWaiting(operationsLock(), 1));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(60);  // a hang ends as a failure, not a stuck suite
    {
      OperationScope first;
    }
    OperationScope second;
    _exit(operationsLock().waiting() == 0 ? 0 : 1);
  }
  int status = 0;
  const pid_t ended = waitpid(child, &status, 0);
  release.store(true);
  holder.join();
  waiter.join();
  ASSERT_EQ(ended, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace lumora::ops
