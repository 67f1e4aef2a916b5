// Kernel, debug and C-runtime services of the stand-in platform that the
// engine calls by their real names: events, waits, the debugger channel and
// the wide-text helpers of the platform's C runtime.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/com/com.h"

using HANDLE = void*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using errno_t = int;

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Named events live in a namespace private to this process: a machine-wide
// name would let one process's frames wake another process's wait.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// The debugger channel: on Linux one datagram per message to a local socket
// (see platform/debug_channel.cpp).
void OutputDebugStringW(LPCWSTR text);

// C-runtime helpers with the platform's semantics: in wide formats "%s" takes
// a wide text and "%c" a wide character; at most `count` characters are
// written, without a terminator when the text fills them, and the result is
// -1 when the text did not fit.
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
errno_t mbstowcs_s(size_t* converted, wchar_t* dest, size_t destSize, const char* src,
                   size_t count);
wchar_t* _wcsupr(wchar_t* text);
constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
