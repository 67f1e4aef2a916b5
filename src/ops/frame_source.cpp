// A handed-over frame as the converters and Python's buffers see it.
#include "ops/frames.h"

#include <cstdint>

#include "capture/pixel_formats.h"

namespace lumora::ops {

// Copies no pixels and checks nothing: the sizes pass on signed, and readConverted has checkSource
// judge the result before it converts.
convert::Source pixelSourceOf(const uint8_t* data, uint32_t size,
                              const FrameDescription& description) {
  // The subtype's first field is the FourCC (see capture/pixel_formats.h).
  return convert::Source{data, size, description.width, description.height,
                         description.subtype.Data1};
}

FrameShape frameShapeOf(const FrameDescription& description, uint64_t length) {
  return frameShape(pixelLayoutOf(description).row, static_cast<uint32_t>(description.width),
                    static_cast<uint32_t>(description.height), length);
}

// The rows named RGB, BGR and Y8 must stay in the table, because the lookups are dereferenced with
// no null test. Grey leaves the switch for the last return, so every path returns a row.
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

FrameDescription convertedDescription(const FrameDescription& description, convert::Target target) {
  FrameDescription converted = description;
  converted.subtype = SubtypeFromFourCC(convertedFormat(target).subtype);
  return converted;
}

uint32_t convertedBytes(const FrameDescription& description, convert::Target target) {
  // A size the converters refuse (negative, absurd) converts to nothing.
  if (description.width < 1 || description.height < 1) return 0;
  // Held in 64 bits so that a large size can be noticed: 70000 x 70000 in Y8 is 4900000000 bytes,
  // above the 32-bit limit of 4294967295, and gives 0.
  const uint64_t bytes =
      uncompressedFrameBytes(convertedFormat(target), static_cast<uint32_t>(description.width),
                             static_cast<uint32_t>(description.height));
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

uint64_t shapeBytes(const FrameShape& shape) {
  // Item size times each extent in use: 480 x 640 x 3 with one-byte samples gives 921600.
  uint64_t total = shape.bytesPerSample;
  for (uint8_t d = 0; d < shape.dimensions; ++d) total *= shape.extent[d];
  return total;
}

bool sameShape(const FrameShape& a, const FrameShape& b) {
  if (a.dimensions != b.dimensions || a.bytesPerSample != b.bytesPerSample) return false;
  // Only the extents in use are compared; entries past the dimension count do not matter.
  for (uint8_t d = 0; d < a.dimensions; ++d) {
    if (a.extent[d] != b.extent[d]) return false;
  }
  return true;
}

}  // namespace lumora::ops
