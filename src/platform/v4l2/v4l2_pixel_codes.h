// The V4L2 pixel-format code of each row of the shared pixel-format table
// (base/pixel_format_table.h), by the row's text. A row with no line here
// is one V4L2 has no code of its own for (IYUV, which V4L2 knows as I420
// only; RGB and BGR, the converters' output: V4L2's RGB3 and BGR3 cameras
// keep their own codes, so their listing is as before).
//
// Plain constants: builds on every platform (the module's format table shows
// these codes everywhere); v4l2_formats.cpp checks each against the kernel's
// header.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/pixel_format_table.h"

namespace lumora::platform::v4l2 {

struct PixelCode {
  const char* text;  // the shared table's text
  uint32_t code;     // V4L2's code
};

inline constexpr PixelCode kPixelCodes[] = {
    {"MJPG", fourcc("MJPG")}, {"UYVY", fourcc("UYVY")}, {"YVYU", fourcc("YVYU")},
    {"YUY2", fourcc("YUYV")}, {"Y8", fourcc("GREY")},   {"Y16", fourcc("Y16")},
    {"H264", fourcc("H264")}, {"NV12", fourcc("NV12")}, {"I420", fourcc("YU12")},
    {"YV12", fourcc("YV12")}, {"AYUV", fourcc("AYUV")}, {"HEVC", fourcc("HEVC")},
};

// V4L2's code for a row of the shared table; 0 when V4L2 has none of its own.
constexpr uint32_t pixelCodeOf(const PixelFormatInfo& row) {
  for (const PixelCode& line : kPixelCodes) {
    if (std::string_view(row.text) == line.text) return line.code;
  }
  return 0;
}

// The row of the shared table V4L2's `code` stands for, or null.
constexpr const PixelFormatInfo* pixelFormatOfCode(uint32_t code) {
  for (const PixelCode& line : kPixelCodes) {
    if (line.code == code) return pixelFormatByText(line.text);
  }
  return nullptr;
}

namespace pixel_code_checks {
// Every line names a row of the table, and no two lines share a code.
constexpr bool keyedByTheTable() {
  for (const PixelCode& line : kPixelCodes) {
    const PixelFormatInfo* row = pixelFormatByText(line.text);
    if (row == nullptr || line.code == 0 || pixelFormatOfCode(line.code) != row) return false;
  }
  return true;
}
static_assert(keyedByTheTable());
}  // namespace pixel_code_checks

}  // namespace lumora::platform::v4l2
