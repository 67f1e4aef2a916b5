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
  // How an uncompressed frame lies in memory: rows of `width` pixels, each
  // `samplesPerPixel` samples of `bytesPerSample` bytes (packed 4:2:2 formats
  // hold two samples per pixel, luma and one chroma). 0 for compressed
  // formats, whose frames are only bytes.
  uint8_t bytesPerSample;
  uint8_t samplesPerPixel;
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
    {"MJPG", kSubtypeMJPG, 0, 0}, {"UYVY", kSubtypeUYVY, 1, 2}, {"YVYU", kSubtypeYVYU, 1, 2},
    {"YUY2", kSubtypeYUY2, 1, 2}, {"Y8", kSubtypeY8, 1, 1},     {"Y16", kSubtypeY16, 2, 1},
    {"H264", kSubtypeH264, 0, 0},
};

// The table entry of `subtype`, or null when the system does not know it.
const PixelFormatCode* findPixelFormatCode(const GUID& subtype);

// The formats a caller can name in setFormat, and the only ones getFormat and
// getframe name back; a frame of any other format leaves the text as it was.
struct SettableFormat {
  const char* text;
  GUID subtype;
};
constexpr SettableFormat kSettableFormats[] = {{"UYVY", kSubtypeUYVY}, {"Y8", kSubtypeY8}};

// The subtype `text` names, or null when it names no settable format.
const GUID* settableSubtype(const wchar_t* text);
// The text of a settable `subtype`, or null.
const char* settableFormatText(const GUID& subtype);
