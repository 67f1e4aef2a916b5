// The converters of each family of layouts, behind convertFrame. Each takes a
// source whose format, size and length convertFrame has already checked.
// Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/pixel_convert.h"

namespace lumora::convert {

// What a pixel format needs of a frame, and which converter takes it.
enum class Family { kPacked422, kSemiPlanar420, kPlanar420, kGrey8, kGrey16, kJpeg };

struct FormatRule {
  uint32_t fourcc;
  Family family;
};

// The rule of a format, or null when nothing converts it.
const FormatRule* findFormatRule(uint32_t fourcc);

// Bytes a width x height frame of an uncompressed family needs (0 for JPEG).
uint64_t neededBytes(Family family, int width, int height);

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
