// Listens to what this process writes to the debugger channel, so that a test
// reads exactly what the code under test wrote, in the order it was written.
//
// On Linux the channel is a datagram socket per process: the listener binds
// an address of it (this process's unless another is named). Reading
// inBackground, a thread of its own keeps the socket's short queue empty so
// that bursts are not lost; reading onDemand leaves the queue to fill, for the
// tests of what a full queue does.
//
// On Windows the channel is OutputDebugStringW, which raises a debug-print
// exception meant for a debugger; a vectored handler takes it first, keeps
// the text and lets the call return as if a debugger had taken it. Windows 10
// and later raise the wide form, which carries the text as written; Wine
// raises only the narrow one, converted to the ANSI code page, so tests that
// run there write ASCII texts.
//
// Created and used on the test's thread, one per address at a time. The
// messages arrive on the reader thread (Linux) or on whichever thread writes
// (Windows), so they are guarded by a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// Generous: a message that must come is waited for this long.
constexpr int kMessageDeadlineMs = 10000;

class DebugListener {
 public:
  // Listens on this process's address (Linux: reading inBackground).
  DebugListener();
#ifndef _WIN32
  enum class Reading { inBackground, onDemand };
  explicit DebugListener(std::string path, Reading reading = Reading::inBackground);
#endif
  ~DebugListener();
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  // False when the address could not be taken (another listener holds it).
  bool bound() const;

  // Every message that has arrived so far, oldest first; they are consumed.
  // A write is complete when its call returns, so whatever was written before
  // this call is among them.
  std::vector<std::string> drain();

  // Messages up to and including the first that equals `text` (consumed);
  // empty when it did not come within the deadline.
  std::vector<std::string> waitFor(const std::string& text, int deadlineMs = kMessageDeadlineMs);

  // The next message (consumed), or nullopt when none came within the
  // deadline; a deadline of 0 only looks.
  std::optional<std::string> receive(int deadlineMs = kMessageDeadlineMs);

  // Keeps one message; called by the platform's side of the listener.
  void record(std::string text);

 private:
  using Clock = std::chrono::steady_clock;

  // Moves what the channel holds into messages_ (Linux: the socket's queue;
  // Windows: nothing, the handler records as the text is written).
  void collectQueued();
  // Waits until more may have arrived or `until` has passed; `lock` holds
  // mutex_ on entry and on return.
  void waitForMore(std::unique_lock<std::mutex>& lock, Clock::time_point until);

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
#ifdef _WIN32
  void* handler_ = nullptr;
#else
  void readLoop();

  const std::string path_;
  const int fd_;
  bool stop_ = false;  // guarded by mutex_
  std::thread reader_;
#endif
};

}  // namespace lumora::test
