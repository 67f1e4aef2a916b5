// The Windows side of DebugListener: a vectored exception handler that takes
// the debug-print exceptions OutputDebugStringW raises.
#include <atomic>
#include <cstring>
#include <cwchar>

#include "debug_listener.h"
#include "platform/platform.h"

namespace lumora::test {
namespace {

// The listener collecting now, or null; read by the handler on any thread.
std::atomic<DebugListener*> activeListener{nullptr};

// Run first among the process's vectored handlers.
constexpr ULONG kCallFirst = 1;

std::string utf8FromWide(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* exception) {
  DebugListener* listener = activeListener.load();
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // The text's address is the second parameter of both forms.
  constexpr DWORD kTextParameter = 1;
  if (listener == nullptr || record->NumberParameters <= kTextParameter) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const ULONG_PTR text = record->ExceptionInformation[kTextParameter];
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C) {
    listener->record(utf8FromWide(reinterpret_cast<const wchar_t*>(text)));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C) {
    listener->record(reinterpret_cast<const char*>(text));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

DebugListener::DebugListener() {
  activeListener.store(this);
  handler_ = AddVectoredExceptionHandler(kCallFirst, &onException);
}

DebugListener::~DebugListener() {
  if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
  activeListener.store(nullptr);
}

bool DebugListener::bound() const {
  return handler_ != nullptr;
}

// The handler records inside the writing call: nothing waits elsewhere.
void DebugListener::collectQueued() {}

void DebugListener::waitForMore(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  arrived_.wait_until(lock, until);
}

}  // namespace lumora::test
