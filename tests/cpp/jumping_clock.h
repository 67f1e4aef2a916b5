// A WaitClock for tests of a device's waitFrame deadline: it runs with the
// steady clock, jumps ahead when the test says so, and lets the test wait
// until the device read it. A waitFrame reads the clock first to fix its
// deadline, so a test that waits for that read and then jumps past the
// deadline knows that the call's deadline has passed in the device's eyes,
// while a fresh wait begun after the jump would last the whole maxWait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/provider/wait_deadline.h"

namespace lumora::test {

class JumpingClock {
 public:
  // The clock to hand to a device; this object must outlive it.
  platform::WaitClock clock() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_;
      read_.notify_all();
      return std::chrono::steady_clock::now() + ahead_;
    };
  }

  int reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  // True once the clock was read more than `reads` times, within `patience`.
  bool readBeyond(int reads, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    return read_.wait_for(lock, patience, [&] { return reads_ > reads; });
  }

  void jump(std::chrono::steady_clock::duration by) {
    std::lock_guard<std::mutex> lock(mutex_);
    ahead_ += by;
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  int reads_ = 0;
  std::chrono::steady_clock::duration ahead_{0};
};

}  // namespace lumora::test
