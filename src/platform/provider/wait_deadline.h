// The one deadline of a CaptureDevice::waitFrame call. The call fixes it
// before its first wait, and every wait inside the call (for a start, for a
// frame, for a free buffer) ends by it, so the call returns within its maxWait
// however many waits it takes. Devices read the time through a WaitClock: the
// steady clock, or in tests one that jumps ahead. Made and used on the waiting
// thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace lumora::platform {

// Runs at the steady clock's pace (condition waits measure what is left of a
// deadline against the steady clock) and may jump ahead.
using WaitClock = std::function<std::chrono::steady_clock::time_point()>;

inline WaitClock steadyWaitClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

class WaitDeadline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A longer wait is cut to this: the caller asks again, and the deadline
  // arithmetic and poll()'s int milliseconds stay far from overflow.
  static constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24);

  // A negative wait is none; a longer one than kLongestWait is cut to it.
  static std::chrono::milliseconds bound(std::chrono::milliseconds maxWait) {
    return std::clamp(maxWait, std::chrono::milliseconds(0), kLongestWait);
  }

  // `clock` must outlive the deadline.
  WaitDeadline(const WaitClock& clock, std::chrono::milliseconds maxWait)
      : clock_(clock), at_(clock() + bound(maxWait)) {}

  TimePoint at() const { return at_; }
  TimePoint now() const { return clock_(); }
  bool passed() const { return now() >= at_; }
  // What is left, rounded up to whole milliseconds (a wait that counts in
  // them never ends before the deadline); zero once it passed.
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(at_ - now()),
                    std::chrono::milliseconds(0));
  }

 private:
  const WaitClock& clock_;
  const TimePoint at_;
};

}  // namespace lumora::platform
