// Exposure between the two scales that meet in the provider: the camera-control
// interface counts it in log2 seconds (-6 is 1/64 s), V4L2's
// V4L2_CID_EXPOSURE_ABSOLUTE in units of 100 µs. Pure functions; any thread.
//
// Rounding: a device value goes to the nearest whole log2 step (the boundary
// sits at the geometric midpoint, a factor of sqrt(2)), then into the
// converted range. The range is the whole log2 steps inside the device's
// range (minimum rounded up, maximum down; a device range that holds no whole
// step becomes the one step nearest its default), with step 1. A log2 value
// goes to the nearest 100 µs unit, then to the nearest value on the device's
// own step grid inside its range.
#pragma once

#include <cstdint>

#include "base/control_range.h"

namespace lumora::platform::v4l2 {

// The device's range, step and default in log2 seconds.
ControlRange exposureRangeToLog2(const ControlRange& device);
// A device value in log2 seconds, inside exposureRangeToLog2(device).
int64_t exposureToLog2(int64_t units, const ControlRange& device);
// The device value for `log2Seconds`, on the device's grid.
int64_t exposureFromLog2(int64_t log2Seconds, const ControlRange& device);

}  // namespace lumora::platform::v4l2
