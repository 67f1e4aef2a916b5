// The engine's view of the pixel-format table (base/pixel_format_table.h):
// media subtypes as GUIDs, what the original setFormat and getFormat name.
#pragma once

#include <cstdint>
#include <string>

#include "base/pixel_format_table.h"
#include "platform/platform.h"

constexpr GUID SubtypeFromFourCC(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr GUID kSubtypeMJPG = SubtypeFromFourCC(lumora::fourcc("MJPG"));
constexpr GUID kSubtypeUYVY = SubtypeFromFourCC(lumora::fourcc("UYVY"));
constexpr GUID kSubtypeYVYU = SubtypeFromFourCC(lumora::fourcc("YVYU"));
constexpr GUID kSubtypeYUY2 = SubtypeFromFourCC(lumora::fourcc("YUY2"));
constexpr GUID kSubtypeY8 = SubtypeFromFourCC(lumora::fourcc("Y8"));
constexpr GUID kSubtypeY16 = SubtypeFromFourCC(lumora::fourcc("Y16"));
constexpr GUID kSubtypeH264 = SubtypeFromFourCC(lumora::fourcc("H264"));
constexpr GUID kSubtypeNV12 = SubtypeFromFourCC(lumora::fourcc("NV12"));
constexpr GUID kSubtypeI420 = SubtypeFromFourCC(lumora::fourcc("I420"));

// The table's row of `subtype`, or null when the subtype is not a FourCC
// the table knows.
const lumora::PixelFormatInfo* findPixelFormatCode(const GUID& subtype);

// The text a native type is listed under: the table's text, else the
// subtype's four characters when they are printable (trailing spaces
// dropped), else "????".
std::string subtypeText(const GUID& subtype);

// The subtype `text` names among the formats the original setFormat
// accepts, or null when it names none.
const GUID* settableSubtype(const wchar_t* text);
// The text of a subtype the original setFormat accepts, or null: the only
// ones getFormat and getframe name back.
const char* settableFormatText(const GUID& subtype);
