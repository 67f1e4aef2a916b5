// The two diagnostic channels. Messages are fixed texts kept beside the code
// that writes them; the channels add nothing (no prefix, level or line end).
//
// Every message text is a contract, byte for byte: programs and tests match
// them exactly. Their odd spacing, the "/n" written where a line feed was
// meant, "less then", doubled or missing line ends and the like are part of
// it. Do not "fix" a message text; add a new message instead.
#pragma once

#include <cstdarg>
#include <cstddef>

// Longest message the debugger channel carries; the formatting buffer keeps
// two more positions for terminators.
constexpr size_t kDebugTraceMaxChars = 2046;
constexpr size_t kDebugTraceBufferChars = kDebugTraceMaxChars + 2;

// Formats `format` (platform wide-printf rules: "%s" is a wide text) and
// writes it to the debugger channel, cut to kDebugTraceMaxChars; nothing at
// all when `enable` is 0. Safe from any thread: each call formats into its
// own storage.
void debugTrace(int enable, const wchar_t* format, ...);
// debugTrace with its arguments already gathered.
void debugTraceV(int enable, const wchar_t* format, va_list args);

// Writes a fixed text to the debugger channel as it is: no formatting and no
// enable switch.
void debugWrite(const wchar_t* text);

// printf-style output to the C standard output stream, exactly as passed and
// without flushing. Returns what vfprintf returns, or 0 while switched off.
int consoleTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switches consoleTrace on or off for the whole process (on at start). The
// debugger channel is not affected. Any thread.
void setConsoleTraceEnabled(bool enabled);
