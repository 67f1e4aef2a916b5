// Shared pieces of the Windows tests: what this process writes to the
// debugger channel, what an action writes to standard output, and a camera
// object of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

namespace lumora::test {

// Generous: a message that must come is waited for this long.
constexpr DWORD kMessageDeadlineMs = 10000;

// Collects every message this process writes to the debugger channel while
// it exists. OutputDebugStringW raises a debug-print exception meant for a
// debugger; a vectored handler takes it first, keeps the text and lets the
// call return as if a debugger had taken it. Windows 10 and later raise the
// wide form, which carries the text as written; Wine raises only the narrow
// one, converted to the ANSI code page, so tests write ASCII texts.
//
// Created on the test's thread, at most one at a time; the handler runs on
// whichever thread writes, so the messages are guarded by a mutex.
class DebugChannel {
 public:
  DebugChannel();
  ~DebugChannel();
  DebugChannel(const DebugChannel&) = delete;
  DebugChannel& operator=(const DebugChannel&) = delete;

  // Every message that has arrived so far, oldest first; they are consumed.
  // The handler runs inside the writing call, so whatever was written before
  // this call is here.
  std::vector<std::string> drain();

  // Messages up to and including the first that equals `text` (consumed);
  // empty when it did not come within the deadline.
  std::vector<std::string> waitFor(const std::string& text, DWORD deadlineMs = kMessageDeadlineMs);

 private:
  static LONG CALLBACK onException(EXCEPTION_POINTERS* exception);
  void record(std::string text);

  PVOID handler_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
};

// What `action` writes to standard output, flushed, since the console channel
// does not flush.
template <typename Action>
std::string consoleOf(Action action) {
  ::testing::internal::CaptureStdout();
  action();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// A camera object of the test's own, with its own engine state.
struct Camera {
  EngineState engine;
  ComPtr<Devices> devices = ComPtr<Devices>::adopt(new Devices(engine));
  ~Camera() { devices->CloseDevice(); }
  Devices* operator->() const { return devices.get(); }
};

}  // namespace lumora::test
