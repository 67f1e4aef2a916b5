// What the module layer sees of a frame handed over by readFrame: its bytes
// in a shared, read-only block of the engine's frame pool (or the caller's
// own memory), what the frame is and how its pixels lie. ops/'s own types:
// the engine's are mapped to them in ops/ (engine_frames.h). Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/pixel_format_table.h"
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
struct PixelLayout {
  std::string pixelFormat;               // the FourCC text ("YUY2", "Y8", "NV12")
  const PixelFormatInfo* row = nullptr;  // its row of the table; null when unknown
};

// What a frame is, fixed when the engine took it. Times are seconds on the
// steady clock (time.monotonic() on Linux).
struct FrameFacts {
  int32_t width = 0;
  int32_t height = 0;
  PixelLayout format;
  uint32_t fourcc = 0;       // the media subtype's first field, as the converters take it
  uint64_t sequence = 0;     // frames of the streaming run before this one
  double timestamp = 0.0;    // arrival in the engine
  double captureTime = 0.0;  // the device's capture time, else the arrival
  bool deviceClock = false;  // captureTime is the device's own stamp
};

// A frame in a block of the engine's frame pool, shared read-only: its
// bytes stay as they are while any copy of this is held. Empty when the
// frame went into the caller's memory.
class FrameBytes {
 public:
  FrameBytes() = default;
  FrameBytes(std::shared_ptr<const void> owner, const uint8_t* data, uint32_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  explicit operator bool() const { return owner_ != nullptr; }

 private:
  std::shared_ptr<const void> owner_;  // holds the block
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// The shape of a frame's buffer as Python sees it (the table's frameShape).
FrameShape frameShapeOf(const FrameFacts& frame, uint64_t length);
// Bytes a buffer of `shape` holds.
uint64_t shapeBytes(const FrameShape& shape);
// Same dimensions, extents and item size.
bool sameShape(const FrameShape& a, const FrameShape& b);

// The row of the pixel-format table a conversion to `target` produces:
// RGB, BGR, or Y8 for grey.
const PixelFormatInfo& convertedFormat(convert::Target target);
// Bytes of a frame of `width` x `height` once converted to `target`; 0 for
// a size the converters refuse.
uint32_t convertedBytes(int32_t width, int32_t height, convert::Target target);

// The frame as the converters take it: its bytes, size and FourCC. The
// bytes must outlive every use of the result.
convert::Source pixelSourceOf(const uint8_t* data, uint32_t size, const FrameFacts& frame);

}  // namespace lumora::ops
