// What the module layer sees of a frame handed over by readFrame: a shared,
// read-only block of the engine's frame pool and how its pixels lie in it.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/pixel_format_table.h"
#include "capture/devices.h"
#include "capture/frame_pool.h"
#include "convert/pixel_convert.h"

namespace lumora::ops {

using ReadOutcome = Devices::ReadOutcome;

struct PixelLayout {
  std::string pixelFormat;     // the FourCC text ("YUY2", "Y8", "NV12")
  const PixelFormatInfo* row;  // its row of the table; null when unknown
};

PixelLayout pixelLayoutOf(const FrameBlock& frame);

// The frame as the converters take it: its bytes, size and FourCC. The
// block must outlive every use of the result.
convert::Source pixelSourceOf(const FrameBlock& frame);

}  // namespace lumora::ops
