// Named kernel events are session-wide on Windows: two processes that create
// an event of the same name get one object, so one process's frames would
// wake another process's wait. The engine's named events are made private to
// the process instead, by the process id appended to the name, as the
// stand-in platform keeps them on Linux.
//
// Called on any thread; the caller owns the handle it returns.
#pragma once

#include <windows.h>

namespace lumora::platform {

// CreateEventW with `name` (when not null) extended by "." and this process's id.
HANDLE createProcessEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name);

}  // namespace lumora::platform

// Function-like, so that `(CreateEventW)(...)` still reaches the system's own.
#define CreateEventW(attributes, manualReset, initialState, name) \
  ::lumora::platform::createProcessEventW(attributes, manualReset, initialState, name)
