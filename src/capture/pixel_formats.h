// The pixel-format codes the system knows: media subtypes whose first field
// holds four character codes on the standard media-subtype base.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr GUID SubtypeFromFourCC(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

struct PixelFormatCode {
  const char* text;  // the code without its trailing spaces
  GUID subtype;
};

constexpr GUID kSubtypeMJPG = SubtypeFromFourCC(0x47504A4D);
constexpr GUID kSubtypeUYVY = SubtypeFromFourCC(0x59565955);
constexpr GUID kSubtypeYVYU = SubtypeFromFourCC(0x55595659);
constexpr GUID kSubtypeYUY2 = SubtypeFromFourCC(0x32595559);
constexpr GUID kSubtypeY8 = SubtypeFromFourCC(0x20203859);   // "Y8  "
constexpr GUID kSubtypeY16 = SubtypeFromFourCC(0x20363159);  // "Y16 "
constexpr GUID kSubtypeH264 = SubtypeFromFourCC(0x34363248);

// In the order native formats are matched against it.
constexpr PixelFormatCode kPixelFormatCodes[] = {
    {"MJPG", kSubtypeMJPG}, {"UYVY", kSubtypeUYVY}, {"YVYU", kSubtypeYVYU}, {"YUY2", kSubtypeYUY2},
    {"Y8", kSubtypeY8},     {"Y16", kSubtypeY16},   {"H264", kSubtypeH264},
};

// The table entry of `subtype`, or null when the system does not know it.
const PixelFormatCode* findPixelFormatCode(const GUID& subtype);
