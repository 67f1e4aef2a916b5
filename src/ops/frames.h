// What the module layer sees of a frame handed over by readFrame: a shared,
// read-only block of the engine's frame pool (or the caller's own memory) and
// how its pixels lie in it. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/pixel_format_table.h"
#include "capture/frame_pool.h"
#include "convert/pixel_convert.h"

namespace lumora::ops {

// How a read ended, as the capture engine's reads end. Frame: the frame was
// taken. TimedOut: none came in time. NotOpen: no camera streams. Unplugged:
// the camera is gone. NoBandwidth: its stream could not start for want of
// USB bandwidth. DoesNotFit: the frame was too long for the caller's memory
// or the fit test refused it; it stays the newest. NoMemory: no block could
// be had. NotConverted: the conversion asked for failed.
enum class ReadOutcome {
  Frame,
  TimedOut,
  NotOpen,
  Unplugged,
  NoBandwidth,
  DoesNotFit,
  NoMemory,
  NotConverted
};
// Says whether the caller can take a frame of this description and length;
// it is called under the camera's lock and must not call into the engine.
using FrameFit = std::function<bool(const FrameDescription&, uint32_t length)>;

struct PixelLayout {
  std::string pixelFormat;     // the FourCC text ("YUY2", "Y8", "NV12")
  const PixelFormatInfo* row;  // its row of the table; null when unknown
};

PixelLayout pixelLayoutOf(const FrameDescription& description);

// The shape of a frame's buffer as Python sees it (the table's frameShape).
FrameShape frameShapeOf(const FrameDescription& description, uint64_t length);
// Bytes a buffer of `shape` holds.
uint64_t shapeBytes(const FrameShape& shape);
// Same dimensions, extents and item size.
bool sameShape(const FrameShape& a, const FrameShape& b);

// The row of the pixel-format table a conversion to `target` produces:
// RGB, BGR, or Y8 for grey.
const PixelFormatInfo& convertedFormat(convert::Target target);
// A frame's description once converted to `target` at full size: the same
// frame under the converted format.
FrameDescription convertedDescription(const FrameDescription& description, convert::Target target);
// Bytes of that converted frame.
uint32_t convertedBytes(const FrameDescription& description, convert::Target target);

// The frame as the converters take it: its bytes, size and FourCC. The
// bytes must outlive every use of the result.
convert::Source pixelSourceOf(const uint8_t* data, uint32_t size,
                              const FrameDescription& description);

}  // namespace lumora::ops
