// The device's native media types: V4L2 pixel formats mapped to the system's
// subtype codes, frame sizes and rates enumerated from the driver, and the
// order in which they are offered. Pure functions plus the enumeration on an
// open node; any thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/provider/provider.h"
#include "platform/v4l2/v4l2_frame_rate.h"

namespace lumora::platform::v4l2 {

// The subtype code of a V4L2 pixel format, from the pixel-format table
// (YUY2 for YUYV, "Y8  " for GREY, I420 for YU12); a code outside the table
// stands for itself.
uint32_t subtypeFromV4l2(uint32_t v4l2Fourcc);
// The inverse of subtypeFromV4l2.
uint32_t v4l2FromSubtype(uint32_t subtype);

struct SizeModes {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<FrameRate> rates;
};

// Everything the driver offers for one pixel format, in the driver's order.
struct PixelFormatModes {
  uint32_t v4l2Fourcc = 0;
  std::vector<SizeModes> sizes;
};

// The native types, one per (format, size, rate): formats of the
// pixel-format table first in the table's order, then the others in the driver's
// order; sizes in the driver's order; the fastest rate of a size first.
std::vector<VideoFormat> orderNativeFormats(const std::vector<PixelFormatModes>& formats);

// A stepwise or continuous size range (continuous: steps of 1).
struct SizeRange {
  uint32_t minWidth = 0, maxWidth = 0, stepWidth = 1;
  uint32_t minHeight = 0, maxHeight = 0, stepHeight = 1;
};
// The common frame sizes the range can produce, smallest first, and its
// largest size in any case.
std::vector<std::pair<uint32_t, uint32_t>> sensibleSizes(const SizeRange& range);

// A stepwise or continuous frame-interval range in seconds (num/den); a
// step with a zero part is continuous.
struct IntervalRange {
  uint32_t minNumerator = 0, minDenominator = 1;
  uint32_t maxNumerator = 0, maxDenominator = 1;
  uint32_t stepNumerator = 0, stepDenominator = 0;
};
// The fastest rate of the range, then the common rates inside it and on its
// steps, fastest first; nothing when the range is not a range (a zero part
// in its shortest interval, or a longest one shorter than it).
std::vector<FrameRate> sensibleRates(const IntervalRange& range);

// Asks the driver behind `fd` for its formats, sizes and intervals. A
// format without a size list is offered at the size the driver gives it
// (TRY_FMT at the current size); a size without a usable interval list at
// the rate G_PARM reports when it is the current format and size, and at an
// unknown rate (0/0) otherwise.
std::vector<PixelFormatModes> enumerateModes(int fd);

// The current type: pixel format and size from G_FMT, rate from G_PARM
// (0/0 when the driver does not report one).
HRESULT readCurrentFormat(int fd, VideoFormat* format);

}  // namespace lumora::platform::v4l2
