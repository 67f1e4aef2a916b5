/*
 * Creates events through the system, turning a name such as frame in process 1234 into frame.1234;
 * a null name stays null, so the event stays unnamed.
 */
#include "platform/windows/process_events.h"

#include <string>

namespace lumora::platform {

HANDLE createProcessEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
  if (name == nullptr) return (CreateEventW)(attributes, manualReset, initialState, nullptr);
  const std::wstring processName =
      std::wstring(name) + L"." + std::to_wstring(GetCurrentProcessId());
  return (CreateEventW)(attributes, manualReset, initialState, processName.c_str());
}

}  // namespace lumora::platform
