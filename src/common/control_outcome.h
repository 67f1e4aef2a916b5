// How the added control read and write end, as discovery's control access
// reports them and the module shows them. Plain values; any thread.
#pragma once

#include <cstdint>

#include "base/control_range.h"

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
  lumora::ControlRange range;
  bool automatic = false;
  bool autoCapable = false;  // the camera can run it automatically
};

struct ControlOutcome {
  ControlAccess access = ControlAccess::Done;
  // The platform's answer (an HRESULT), for NotOffered and Refused.
  int32_t status = 0;
  // The control as read; for a write, as the camera took it (the value
  // written, or kept by a mode switch); for OutOfRange, its range.
  ControlState state;
};
