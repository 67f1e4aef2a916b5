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

#include <cstddef>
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

// V4L2's code for the shared table's row of `text`; 0 when V4L2 has none
// of its own.
constexpr uint32_t pixelCodeOf(std::string_view text) {
  for (const PixelCode& line : kPixelCodes) {
    if (text == line.text) return line.code;
  }
  return 0;
}
constexpr uint32_t pixelCodeOf(const PixelFormatInfo& row) {
  return pixelCodeOf(row.text);
}

// The row of the shared table V4L2's `code` stands for, or null.
constexpr const PixelFormatInfo* pixelFormatOfCode(uint32_t code) {
  for (const PixelCode& line : kPixelCodes) {
    if (line.code == code) return pixelFormatByText(line.text);
  }
  return nullptr;
}

namespace pixel_code_checks {
// Every line names a row of the table, once, and no two lines share a
// code. (Texts, not pointers, are compared: the sanitizer's null checks make
// a pointer comparison no constant.)
constexpr bool keyedByTheTable() {
  for (const PixelCode& line : kPixelCodes) {
    size_t rows = 0;
    for (const PixelFormatInfo& row : kPixelFormats)
      rows += std::string_view(row.text) == line.text;
    size_t texts = 0;
    size_t codes = 0;
    for (const PixelCode& other : kPixelCodes) {
      texts += std::string_view(other.text) == line.text;
      codes += other.code == line.code;
    }
    if (rows != 1 || texts != 1 || codes != 1 || line.code == 0) return false;
  }
  return true;
}
static_assert(keyedByTheTable());
}  // namespace pixel_code_checks

}  // namespace lumora::platform::v4l2
