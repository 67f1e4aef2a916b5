/*
 * Intercepts the process's debug-print exceptions and queues their text for a test to read. The
 * constructor publishes the object in activeChannel and registers a static handler, which has no
 * object of its own and finds the channel through that pointer. The handler converts wide text to
 * UTF-8, takes narrow text as it is, and appends it under the mutex. drain and waitFor remove what
 * they return from that same queue.
 */
#include "windows_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <utility>

namespace lumora::test {
namespace {

// The channel collecting now, or null; read by the handler on any thread.
std::atomic<DebugChannel*> activeChannel{nullptr};

// Run first among the process's vectored handlers.
constexpr ULONG kCallFirst = 1;

std::string utf8FromWide(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  // WideCharToMultiByte treats a zero length as an error, so empty text returns early.
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

}  // namespace

DebugChannel::DebugChannel() {
  // Stored before registration, so the handler's first call already finds the channel.
  activeChannel.store(this);
  handler_ = AddVectoredExceptionHandler(kCallFirst, &DebugChannel::onException);
}

DebugChannel::~DebugChannel() {
  if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
  activeChannel.store(nullptr);
}

LONG CALLBACK DebugChannel::onException(EXCEPTION_POINTERS* exception) {
  DebugChannel* channel = activeChannel.load();
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // The text's address is the second parameter of both forms.
  constexpr DWORD kTextParameter = 1;
  // Every exception in the process comes through here, and index 1 is filled only when there are
  // at least two parameters.
  if (channel == nullptr || record->NumberParameters <= kTextParameter) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const ULONG_PTR text = record->ExceptionInformation[kTextParameter];
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C) {
    channel->record(utf8FromWide(reinterpret_cast<const wchar_t*>(text)));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C) {
    channel->record(reinterpret_cast<const char*>(text));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void DebugChannel::record(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(text));
  arrived_.notify_all();
}

std::vector<std::string> DebugChannel::drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(messages_, {});
}

std::vector<std::string> DebugChannel::waitFor(const std::string& text, DWORD deadlineMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::string>::iterator at;
  const bool found = arrived_.wait_for(lock, std::chrono::milliseconds(deadlineMs), [&] {
    at = std::find(messages_.begin(), messages_.end(), text);
    return at != messages_.end();
  });
  // A timeout consumes nothing; messages that did arrive stay queued.
  if (!found) return {};
  // The lock is held again after the wait, so `at` is still valid. With a, b, c queued and b
  // sought, a and b are returned and c stays.
  std::vector<std::string> upTo(messages_.begin(), at + 1);
  messages_.erase(messages_.begin(), at + 1);
  return upTo;
}

}  // namespace lumora::test
