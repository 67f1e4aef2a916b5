// A control's range as a device reports it and every layer passes it on: the
// values min to max on a grid of `step` counted from min, the default, and
// the capability flags the control interfaces' GetRange answers alongside.
// One type from the V4L2 provider to the module; plain values, any thread.
#pragma once

namespace lumora {

struct ControlRange {
  long min = 0;
  long max = 0;
  long step = 0;  // 0 or 1: every value between min and max
  long defaultValue = 0;
  long capsFlags = 0;  // 1 = can be automatic, 2 = can be manual

  // True when `value` lies on the range and its step.
  constexpr bool holds(long value) const {
    if (value < min || value > max) return false;
    return step <= 1 || (static_cast<long long>(value) - min) % step == 0;
  }
};

}  // namespace lumora
