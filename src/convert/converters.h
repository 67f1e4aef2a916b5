// The converters of each family of layouts, behind convertFrame. Each takes a
// source whose format, size and length convertFrame has already checked.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/pixel_format_table.h"
#include "convert/pixel_convert.h"

namespace lumora::convert {

// How a pixel format's frames convert, read from its row of the pixel-format
// table (base/pixel_format_table.h): the family of converter from its
// layout, the byte order from its components' order.
enum class Family {
  kPacked422,
  kSemiPlanar420,
  kPlanar420,
  kGrey8,
  kGrey16,
  kPacked888,
  kJpeg,
};

struct FormatRule {
  const PixelFormatInfo* row = nullptr;
  Family family = Family::kJpeg;
  bool chromaFirst = false;  // packed 4:2:2: chroma before the first luma (UYVY)
  bool vBeforeU = false;     // V's byte or plane comes before U's (YVYU, YV12)
  bool blueFirst = false;    // packed RGB: B, G, R
};

// The rule of the format whose media subtype starts with `fourcc`; empty
// when the table has no such format or no converter takes its layout.
std::optional<FormatRule> findFormatRule(uint32_t fourcc);

// Bytes a width x height frame of an uncompressed format needs (0 for JPEG).
uint64_t neededBytes(const FormatRule& rule, int width, int height);

// libyuv: every uncompressed layout, at full size.
void convertYuv(const FormatRule& rule, const Source& source, Target target,
                const Destination& destination);

// libjpeg-turbo: a decode at 1/`scale` straight into the destination.
ConvertStatus decodeJpeg(const Source& source, Target target, int scale,
                         const Destination& destination);

// Scratch memory of the calling thread, reused from call to call: at least
// `bytes` long. `which` keeps buffers in use at once apart: 0 and 1 for a
// stripe's steps, kWholePictureScratch for a whole picture around them,
// kEncodeScratch for the picture an encoder compresses.
constexpr int kWholePictureScratch = 2;
constexpr int kEncodeScratch = 3;
constexpr int kScalingScratch = 4;
uint8_t* threadScratch(size_t bytes, int which = 0);

}  // namespace lumora::convert
