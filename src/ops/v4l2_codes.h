// The V4L2 provider's own numbers for the shared tables' rows, which the
// module's control and pixel-format tables show on every platform (they
// name the V4L2 control or pixel format that stands for a row). Plain
// constants; any thread.
#pragma once

#include <cstdint>

#include "base/control_table.h"
#include "base/pixel_format_table.h"

namespace lumora::ops {

struct V4l2Control {
  uint32_t id = 0;         // 0 when no V4L2 control stands for the row
  uint32_t automatic = 0;  // its automatic-mode partner, 0 when none
};
V4l2Control v4l2ControlOf(const ControlRow& row);

// The V4L2 pixel-format code of a row; 0 when V4L2 has none of its own.
uint32_t v4l2CodeOf(const PixelFormatInfo& row);

}  // namespace lumora::ops
