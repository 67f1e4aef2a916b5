// How the added control read and write end, as discovery's control access
// reports them and the module shows them. Plain values; any thread.
#pragma once

#include <cstdint>

// How an added control access (readControl, writeControl) ended.
enum class ControlAccess {
  Done,
  NoCamera,    // no camera is open
  UnknownId,   // the id is in no row of the control table
  NotOffered,  // the camera has no such control
  OutOfRange,  // the value is off the control's range or step; nothing written
  NoAutoMode,  // the camera cannot run this control automatically
  Refused,     // the platform refused the call; `status` says how
};

// One control as the added read reports it.
struct ControlState {
  long value = 0;
  long min = 0;
  long max = 0;
  long step = 0;
  long defaultValue = 0;
  bool automatic = false;
  bool autoCapable = false;  // the camera can run it automatically
};

struct ControlOutcome {
  ControlAccess access = ControlAccess::Done;
  // The platform's answer (an HRESULT), for NotOffered and Refused.
  int32_t status = 0;
  ControlState state;  // the control as read; for a write, before it
};
