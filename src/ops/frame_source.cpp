// A handed-over frame as the converters and Python's buffers see it.
#include "ops/frames.h"

#include <cstdint>
#include <utility>

#include "capture/pixel_formats.h"
#include "ops/engine_frames.h"

namespace lumora::ops {

FrameFacts factsOf(const FrameDescription& description) {
  FrameFacts facts;
  facts.width = description.width;
  facts.height = description.height;
  facts.format =
      PixelLayout{subtypeText(description.subtype), findPixelFormatCode(description.subtype)};
  // The subtype's first field is the FourCC (see capture/pixel_formats.h).
  facts.fourcc = description.subtype.Data1;
  facts.sequence = description.sequence;
  facts.timestamp = description.timestamp;
  facts.captureTime = description.captureTime;
  facts.deviceClock = description.captureTimeSource == CaptureTimeSource::Device;
  return facts;
}

// The bytes are shared, not copied: every copy of the result keeps the block out of reuse until
// the last one goes. An empty reference gives empty bytes.
FrameBytes bytesOf(FrameRef block) {
  if (!block) return {};
  // Pointer and size are read first, because detach() below leaves `block` without its frame.
  const uint8_t* data = block->data();
  const uint32_t size = block->size();
  // The shared owner takes over the block's reference and gives it back
  // when the last copy goes.
  std::shared_ptr<const void> owner(block.detach(), [](const FrameBlock* b) { b->Release(); });
  return FrameBytes(std::move(owner), data, size);
}

convert::Source pixelSourceOf(const uint8_t* data, uint32_t size, const FrameFacts& frame) {
  return convert::Source{data, size, frame.width, frame.height, frame.fourcc};
}

FrameShape frameShapeOf(const FrameFacts& frame, uint64_t length) {
  return frameShape(frame.format.row, static_cast<uint32_t>(frame.width),
                    static_cast<uint32_t>(frame.height), length);
}

// The lookups are dereferenced unchecked, so the format table must keep its "RGB", "BGR" and "Y8"
// rows. Grey leaves the switch for the final return, which also serves a value outside the enum.
const PixelFormatInfo& convertedFormat(convert::Target target) {
  switch (target) {
    case convert::Target::kRGB:
      return *pixelFormatByText("RGB");
    case convert::Target::kBGR:
      return *pixelFormatByText("BGR");
    case convert::Target::kGrey:
      break;
  }
  return *pixelFormatByText("Y8");
}

// Only the subtype changes; size, sequence and times stay those of the captured frame.
FrameDescription convertedDescription(const FrameDescription& description, convert::Target target) {
  FrameDescription converted = description;
  converted.subtype = SubtypeFromFourCC(convertedFormat(target).subtype);
  return converted;
}

uint32_t convertedBytes(int32_t width, int32_t height, convert::Target target) {
  // A size the converters refuse (negative, absurd) converts to nothing.
  if (width < 1 || height < 1) return 0;
  // Computed in 64 bits so that an oversized total is seen, not wrapped: 40000 x 40000 at three
  // bytes a pixel is 4,800,000,000, past UINT32_MAX, and gives 0.
  const uint64_t bytes = uncompressedFrameBytes(
      convertedFormat(target), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Extents multiply up from the sample size: 480 x 640 x 3 one-byte samples make 921,600. With no
// dimensions the result is one sample's bytes.
uint64_t shapeBytes(const FrameShape& shape) {
  uint64_t total = shape.bytesPerSample;
  for (uint8_t d = 0; d < shape.dimensions; ++d) total *= shape.extent[d];
  return total;
}

// Equal byte totals are not enough: 480 x 640 and 480 x 640 x 1 differ. Extents beyond
// `dimensions` are ignored.
bool sameShape(const FrameShape& a, const FrameShape& b) {
  if (a.dimensions != b.dimensions || a.bytesPerSample != b.bytesPerSample) return false;
  for (uint8_t d = 0; d < a.dimensions; ++d) {
    if (a.extent[d] != b.extent[d]) return false;
  }
  return true;
}

}  // namespace lumora::ops
