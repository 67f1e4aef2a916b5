// What the module layer sees of a frame handed over by readFrame: a shared,
// read-only block of the engine's frame pool and how its pixels lie in it.
// Any thread.
#pragma once

#include <cstdint>

#include "capture/devices.h"
#include "capture/frame_pool.h"

namespace lumora::ops {

using ReadOutcome = Devices::ReadOutcome;

struct PixelLayout {
  const char* pixelFormat;  // the code without padding; "" when unknown
  // 0 for compressed or unknown formats (see PixelFormatCode).
  uint8_t bytesPerSample;
  uint8_t samplesPerPixel;
};

PixelLayout pixelLayoutOf(const FrameBlock& frame);

}  // namespace lumora::ops
