// The BT.601 limited-range matrix for libyuv's YUV to RGB routines, and the
// luma floor that goes with it. Any thread.
#pragma once

#include <libyuv/row.h>

#include <cstddef>
#include <cstdint>

namespace lumora::convert {

// libyuv's own BT.601 constants store the blue coefficient 2.018 (in 1/64)
// as 128 instead of 129, which makes strong blue 3 levels darker than the
// standard (and than OpenCV); ours store 129. For libyuv's "RGB24" (B, G, R
// in memory) with U, V as they come, and for "RAW" (R, G, B) with U and V
// passed the other way round, as libyuv makes RAW itself.
const libyuv::YuvConstants& bt601ForBgr();
const libyuv::YuvConstants& bt601ForRgb();

// Luma below black (16) counts as black, as OpenCV's cvtColor and the
// standard's nominal range have it; libyuv would extrapolate below black and
// give strong colours for noise in dark areas. libyuv has no clamping
// routine; this loop is one the compiler vectorises.
void floorLuma(const uint8_t* from, uint8_t* to, size_t count);

}  // namespace lumora::convert
