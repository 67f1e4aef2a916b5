// A handed-over frame as the converters see it.
#include "ops/frames.h"

namespace lumora::ops {

convert::Source pixelSourceOf(const FrameBlock& frame) {
  const FrameDescription& description = frame.description();
  // The subtype's first field is the FourCC (see capture/pixel_formats.h).
  return convert::Source{frame.data(), frame.size(), description.width, description.height,
                         description.subtype.Data1};
}

}  // namespace lumora::ops
