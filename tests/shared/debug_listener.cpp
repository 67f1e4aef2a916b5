/*
 * Readers pull whatever the channel holds into messages_ under mutex_, then consume from its
 * front; those with a deadline repeat this after each waitForMore. record appends under the same
 * mutex and wakes them.
 */
#include "debug_listener.h"

#include <algorithm>
#include <utility>

namespace lumora::test {

std::vector<std::string> DebugListener::drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  collectQueued();
  return std::exchange(messages_, {});
}

std::vector<std::string> DebugListener::waitFor(const std::string& text, int deadlineMs) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(deadlineMs);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    collectQueued();
    const auto at = std::find(messages_.begin(), messages_.end(), text);
    if (at != messages_.end()) {
      // With a, b, c held and b sought, a and b are returned and c stays.
      std::vector<std::string> upTo(messages_.begin(), at + 1);
      messages_.erase(messages_.begin(), at + 1);
      return upTo;
    }
    // Checked after the search, so a deadline of 0 still finds what has arrived; on timeout
    // messages_ keeps everything for a later call.
    if (Clock::now() >= until) return {};
    waitForMore(lock, until);
  }
}

std::optional<std::string> DebugListener::receive(int deadlineMs) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(deadlineMs);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    collectQueued();
    if (!messages_.empty()) {
      std::string next = std::move(messages_.front());
      messages_.erase(messages_.begin());
      return next;
    }
    if (Clock::now() >= until) return std::nullopt;
    // May return with nothing new, so the loop looks again.
    waitForMore(lock, until);
  }
}

void DebugListener::record(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(text));
  arrived_.notify_all();
}

}  // namespace lumora::test
