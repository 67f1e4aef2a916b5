// The two diagnostic channels: the debugger channel for the engine's wide
// messages and the C standard output stream for the bound operations' lines.
#include "common/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

void debugTraceV(int enable, const wchar_t* format, va_list args) {
  if (enable == 0) return;
  // Storage of this call alone: the interpreter thread and the reader's worker
  // threads trace at the same time, and their messages must not mix.
  wchar_t message[kDebugTraceBufferChars];
  const int written = _vsnwprintf(message, kDebugTraceMaxChars, format, args);
  // A text of kDebugTraceMaxChars or more arrives without its terminator.
  if (written < 0 || static_cast<size_t>(written) >= kDebugTraceMaxChars) {
    message[kDebugTraceMaxChars] = L'\0';
  }
  message[kDebugTraceBufferChars - 1] = L'\0';
  OutputDebugStringW(message);
}

void debugTrace(int enable, const wchar_t* format, ...) {
  if (enable == 0) return;
  va_list args;
  va_start(args, format);
  debugTraceV(enable, format, args);
  va_end(args);
}

void debugWrite(const wchar_t* text) {
  OutputDebugStringW(text);
}

namespace {

// Relaxed: a line written just after the switch changed may still follow
// the old setting, which no caller can tell apart from writing it earlier.
std::atomic<bool> consoleTraceEnabled{true};

}  // namespace

void setConsoleTraceEnabled(bool enabled) {
  consoleTraceEnabled.store(enabled, std::memory_order_relaxed);
}

int consoleTrace(const char* format, ...) {
  if (!consoleTraceEnabled.load(std::memory_order_relaxed)) return 0;
  va_list args;
  va_start(args, format);
  // No flush: the stream's own buffering decides when the text appears.
  const int written = std::vfprintf(stdout, format, args);
  va_end(args);
  return written;
}
