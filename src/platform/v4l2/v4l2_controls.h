// The camera-control interfaces on V4L2 controls: each property maps to one
// control id (never a name), some with an automatic-mode partner, as the
// control table (base/control_table.h) says. Values are
// the device's own units, except exposure (log2 seconds, converted in
// v4l2_exposure.h). Stateless functions on an open node; any thread
// (the driver serialises calls on one node).
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"

namespace lumora::platform::v4l2 {

// "Device not ready": the control exists but the driver marks it inactive
// for a reason other than its automatic mode.
constexpr HRESULT kControlInactive = MakeHresult(0x80070015u);

// The current value; flags 1 (automatic) when the partner is in automatic
// mode, else 2 (manual).
HRESULT getControl(int fd, ControlSet set, long property, long* value, long* flags);
// Range, step and default from the driver; capsFlags 2, plus 1 when the
// control has an automatic partner the device offers.
HRESULT getControlRange(int fd, ControlSet set, long property, ControlRange* range);
// flags 2 writes `value`, switching the partner to manual first in a call of
// its own (UVC cameras refuse a value while its automatic mode owns it); a
// value that then fails puts the partner back to automatic. flags 1 switches
// the partner to automatic and leaves the value to the device. A value off
// the range or step is refused with E_INVALIDARG before the device is asked.
// Exposure is in log2 seconds here (v4l2_exposure.h), exposure_time in the
// device's own units of 100 us.
HRESULT setControl(int fd, ControlSet set, long property, long value, long flags);

}  // namespace lumora::platform::v4l2
