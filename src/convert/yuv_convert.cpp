// The uncompressed layouts, one cache-sized stripe of rows at a time through
// every step, so an intermediate never leaves the cache: packed 4:2:2, NV12,
// I420 and YV12 go to RGB or BGR a row at a time in one pass where the CPU
// has it (yuv_rows.h), otherwise through libyuv: NV12, I420 and YV12 in one
// routine (after the luma floor of bt601.h), packed 4:2:2 split into planes
// first (libyuv's packed-to-ARGB routines take no matrix, so they cannot have
// ours). Grey goes to three channels (yuv_rows.h, or libyuv's merge), packed
// RGB is copied or reordered.
// The byte order of each format comes from its row of the pixel-format
// table.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstddef>
#include <vector>

#include "convert/bt601.h"
#include "convert/converters.h"
#include "convert/row_bands.h"
#include "convert/yuv_rows.h"

namespace lumora::convert {
namespace {

// Luma of a 16-bit grey sample is its high byte: libyuv scales by
// scale / 65536.
constexpr int kHighByteScale = 256;
// Taking the luma alone (a copy, or every other byte) costs about a tenth
// of a conversion to colour a pixel: the pool splits it as it would a frame
// this many times smaller, so the threads it wakes work longer than they
// take to wake.
constexpr size_t kLumaOnlyShare = 16;

// Planar 4:2:2 or 4:2:0 rows (luma floored already) to the destination:
// R, G, B is libyuv's B, G, R with U and V exchanged (see bt601.h).
struct Planes {
  const uint8_t* y;
  int yStride;
  const uint8_t* u;
  const uint8_t* v;
  int chromaStride;
};

void planes422ToTarget(const Planes& p, Target target, uint8_t* dst, int dstStride, int width,
                       int rows) {
  if (target == Target::kRGB) {
    libyuv::I422ToRGB24Matrix(p.y, p.yStride, p.v, p.chromaStride, p.u, p.chromaStride, dst,
                              dstStride, &bt601ForRgb(), width, rows);
  } else {
    libyuv::I422ToRGB24Matrix(p.y, p.yStride, p.u, p.chromaStride, p.v, p.chromaStride, dst,
                              dstStride, &bt601ForBgr(), width, rows);
  }
}

void planes420ToTarget(const Planes& p, Target target, uint8_t* dst, int dstStride, int width,
                       int rows) {
  if (target == Target::kRGB) {
    libyuv::I420ToRGB24Matrix(p.y, p.yStride, p.v, p.chromaStride, p.u, p.chromaStride, dst,
                              dstStride, &bt601ForRgb(), width, rows);
  } else {
    libyuv::I420ToRGB24Matrix(p.y, p.yStride, p.u, p.chromaStride, p.v, p.chromaStride, dst,
                              dstStride, &bt601ForBgr(), width, rows);
  }
}

// The stripe's luma, floored, in the thread's scratch.
const uint8_t* flooredLuma(const uint8_t* y, int width, int rows) {
  const size_t count = static_cast<size_t>(width) * rows;
  uint8_t* floored = threadScratch(count);
  floorLuma(y, floored, count);
  return floored;
}

void convertPacked422(const FormatRule& rule, const Source& s, Target target,
                      const Destination& d) {
  const int srcStride = s.width * 2;
  const int dstStride = static_cast<int>(d.stride);
  const size_t pixels = static_cast<size_t>(s.width) * s.height;
  if (target == Target::kGrey) {
    // The luma bytes sit at the same places whatever the chroma's order.
    const size_t work = pixels / kLumaOnlyShare;
    forEachStripe(s.height, 1, stripeRowsFor(srcStride, 1), work, [&](int first, int end) {
      const uint8_t* src = s.data + static_cast<size_t>(first) * srcStride;
      uint8_t* dst = d.data + static_cast<size_t>(first) * d.stride;
      if (rule.chromaFirst) {
        libyuv::UYVYToY(src, srcStride, dst, dstStride, s.width, end - first);
      } else {
        libyuv::YUY2ToY(src, srcStride, dst, dstStride, s.width, end - first);
      }
    });
    return;
  }
  const bool rgb = target == Target::kRGB;
  if (haveYuvRows()) {
    // Byte places in a pair of pixels; libyuv's matrix for RGB takes V as U.
    const int chroma = rule.chromaFirst ? 0 : 1;
    const int luma = 1 - chroma;
    const int u = rule.vBeforeU ? chroma + 2 : chroma;
    const int v = rule.vBeforeU ? chroma : chroma + 2;
    const PackedOrder order{luma, luma + 2, rgb ? v : u, rgb ? u : v};
    const libyuv::YuvConstants& matrix = rgb ? bt601ForRgb() : bt601ForBgr();
    forEachStripe(s.height, 1, s.height, pixels, [&](int first, int end) {
      for (int row = first; row < end; ++row) {
        packedRowToRgb24(s.data + static_cast<size_t>(row) * srcStride, order,
                         d.data + static_cast<size_t>(row) * d.stride, s.width, matrix);
      }
    });
    return;
  }
  // Split into planes (libyuv reads no YVYU: split as YUY2, which puts V
  // where U goes, and exchange them; VYUY likewise as UYVY), floor the
  // luma, then to the target.
  const int half = s.width / 2;
  const int stripe = stripeRowsFor(static_cast<size_t>(s.width) * 5, 1);
  forEachStripe(s.height, 1, stripe, pixels, [&](int first, int end) {
    const int rows = end - first;
    uint8_t* y = threadScratch(static_cast<size_t>(s.width) * 2 * rows, 1);
    uint8_t* first422 = y + static_cast<size_t>(s.width) * rows;
    uint8_t* second422 = first422 + static_cast<size_t>(half) * rows;
    const uint8_t* src = s.data + static_cast<size_t>(first) * srcStride;
    if (rule.chromaFirst) {
      libyuv::UYVYToI422(src, srcStride, y, s.width, first422, half, second422, half, s.width,
                         rows);
    } else {
      libyuv::YUY2ToI422(src, srcStride, y, s.width, first422, half, second422, half, s.width,
                         rows);
    }
    floorLuma(y, y, static_cast<size_t>(s.width) * rows);
    const bool vFirst = rule.vBeforeU;
    const Planes planes{y, s.width, vFirst ? second422 : first422, vFirst ? first422 : second422,
                        half};
    planes422ToTarget(planes, target, d.data + static_cast<size_t>(first) * d.stride, dstStride,
                      s.width, rows);
  });
}

void copyLuma(const Source& s, const Destination& d) {
  const size_t work = static_cast<size_t>(s.width) * s.height / kLumaOnlyShare;
  forEachStripe(s.height, 1, stripeRowsFor(s.width, 1), work, [&](int first, int end) {
    libyuv::CopyPlane(s.data + static_cast<size_t>(first) * s.width, s.width,
                      d.data + static_cast<size_t>(first) * d.stride, static_cast<int>(d.stride),
                      s.width, end - first);
  });
}

void convertSemiPlanar420(const FormatRule& rule, const Source& s, Target target,
                          const Destination& d) {
  if (target == Target::kGrey) return copyLuma(s, d);
  const size_t lumaBytes = static_cast<size_t>(s.width) * s.height;
  const int chromaStride = ((s.width + 1) / 2) * 2;
  const int dstStride = static_cast<int>(d.stride);
  const int stripe = stripeRowsFor(static_cast<size_t>(s.width) * 4, 2);
  // R, G, B is libyuv's B, G, R with U and V exchanged (see bt601.h): NV12
  // read as NV21, and NV21 read as NV12.
  const bool exchange = (target == Target::kRGB) != rule.vBeforeU;
  const libyuv::YuvConstants& matrix = target == Target::kRGB ? bt601ForRgb() : bt601ForBgr();
  if (haveYuvRows()) {
    forEachStripe(s.height, 2, s.height, lumaBytes, [&](int first, int end) {
      for (int row = first; row < end; ++row) {
        pairedRowToRgb24(s.data + static_cast<size_t>(row) * s.width,
                         s.data + lumaBytes + static_cast<size_t>(row / 2) * chromaStride, exchange,
                         d.data + static_cast<size_t>(row) * d.stride, s.width, matrix);
      }
    });
    return;
  }
  forEachStripe(s.height, 2, stripe, lumaBytes, [&](int first, int end) {
    const int rows = end - first;
    const uint8_t* y = flooredLuma(s.data + static_cast<size_t>(first) * s.width, s.width, rows);
    const uint8_t* uv = s.data + lumaBytes + static_cast<size_t>(first / 2) * chromaStride;
    uint8_t* dst = d.data + static_cast<size_t>(first) * d.stride;
    if (exchange) {
      libyuv::NV21ToRGB24Matrix(y, s.width, uv, chromaStride, dst, dstStride, &matrix, s.width,
                                rows);
    } else {
      libyuv::NV12ToRGB24Matrix(y, s.width, uv, chromaStride, dst, dstStride, &matrix, s.width,
                                rows);
    }
  });
}

void convertPlanar420(const FormatRule& rule, const Source& s, Target target,
                      const Destination& d) {
  if (target == Target::kGrey) return copyLuma(s, d);
  const size_t lumaBytes = static_cast<size_t>(s.width) * s.height;
  const int chromaWidth = (s.width + 1) / 2;
  const size_t chromaBytes = static_cast<size_t>(chromaWidth) * ((s.height + 1) / 2);
  const uint8_t* firstChroma = s.data + lumaBytes;
  const uint8_t* secondChroma = firstChroma + chromaBytes;
  const uint8_t* uPlane = rule.vBeforeU ? secondChroma : firstChroma;
  const uint8_t* vPlane = rule.vBeforeU ? firstChroma : secondChroma;
  const int dstStride = static_cast<int>(d.stride);
  if (haveYuvRows()) {
    // libyuv's matrix for RGB takes V as U (see bt601.h).
    const bool rgb = target == Target::kRGB;
    const uint8_t* first = rgb ? vPlane : uPlane;
    const uint8_t* second = rgb ? uPlane : vPlane;
    const libyuv::YuvConstants& matrix = rgb ? bt601ForRgb() : bt601ForBgr();
    // Each chroma row interleaved once, as NV12's, for the two rows that
    // share it: cheaper than interleaving it in every row's step.
    forEachStripe(s.height, 2, s.height, lumaBytes, [&](int top, int end) {
      uint8_t* pairs = threadScratch(static_cast<size_t>(chromaWidth) * 2);
      for (int row = top; row < end; ++row) {
        if (row == top || row % 2 == 0) {
          const size_t chromaOffset = static_cast<size_t>(row / 2) * chromaWidth;
          libyuv::MergeUVPlane(first + chromaOffset, chromaWidth, second + chromaOffset,
                               chromaWidth, pairs, chromaWidth * 2, chromaWidth, 1);
        }
        pairedRowToRgb24(s.data + static_cast<size_t>(row) * s.width, pairs, false,
                         d.data + static_cast<size_t>(row) * d.stride, s.width, matrix);
      }
    });
    return;
  }
  const int stripe = stripeRowsFor(static_cast<size_t>(s.width) * 4, 2);
  forEachStripe(s.height, 2, stripe, lumaBytes, [&](int first, int end) {
    const int rows = end - first;
    const size_t chromaOffset = static_cast<size_t>(first / 2) * chromaWidth;
    const Planes planes{flooredLuma(s.data + static_cast<size_t>(first) * s.width, s.width, rows),
                        s.width, uPlane + chromaOffset, vPlane + chromaOffset, chromaWidth};
    planes420ToTarget(planes, target, d.data + static_cast<size_t>(first) * d.stride, dstStride,
                      s.width, rows);
  });
}

// Grey as three equal channels, in one pass; the same bytes for RGB and BGR.
void greyToColour(const uint8_t* grey, int greyStride, uint8_t* dst, int dstStride, int width,
                  int rows) {
  if (!haveYuvRows()) {
    libyuv::MergeRGBPlane(grey, greyStride, grey, greyStride, grey, greyStride, dst, dstStride,
                          width, rows);
    return;
  }
  for (int row = 0; row < rows; ++row) {
    greyRowToRgb24(grey + static_cast<ptrdiff_t>(row) * greyStride,
                   dst + static_cast<ptrdiff_t>(row) * dstStride, width);
  }
}

void convertGrey8(const Source& s, Target target, const Destination& d) {
  if (target == Target::kGrey) return copyLuma(s, d);
  // Though cheap a pixel, it is split as a conversion to colour is: its
  // stores are what limits it, and more cores store more at once.
  const size_t pixels = static_cast<size_t>(s.width) * s.height;
  const int stripe = stripeRowsFor(static_cast<size_t>(s.width) * 4, 1);
  forEachStripe(s.height, 1, stripe, pixels, [&](int first, int end) {
    greyToColour(s.data + static_cast<size_t>(first) * s.width, s.width,
                 d.data + static_cast<size_t>(first) * d.stride, static_cast<int>(d.stride),
                 s.width, end - first);
  });
}

void convertGrey16(const Source& s, Target target, const Destination& d) {
  const size_t pixels = static_cast<size_t>(s.width) * s.height;
  const int stripe = stripeRowsFor(static_cast<size_t>(s.width) * 6, 1);
  forEachStripe(s.height, 1, stripe, pixels, [&](int first, int end) {
    const int rows = end - first;
    // libyuv reads 16-bit samples: its pointer type, not an alignment the
    // frame promises (its loads are unaligned ones).
    const auto* src =
        reinterpret_cast<const uint16_t*>(s.data) + static_cast<size_t>(first) * s.width;
    uint8_t* dst = d.data + static_cast<size_t>(first) * d.stride;
    if (target == Target::kGrey) {
      libyuv::Convert16To8Plane(src, s.width, dst, static_cast<int>(d.stride), kHighByteScale,
                                s.width, rows);
      return;
    }
    uint8_t* grey = threadScratch(static_cast<size_t>(s.width) * rows, 1);
    libyuv::Convert16To8Plane(src, s.width, grey, s.width, kHighByteScale, s.width, rows);
    greyToColour(grey, s.width, dst, static_cast<int>(d.stride), s.width, rows);
  });
}

// Packed RGB in either order: a copy, an exchange of R and B, or luma as
// OpenCV's RGB-to-grey weighs it (0.299, 0.587, 0.114 on full range).
void convertPacked888(const FormatRule& rule, const Source& s, Target target,
                      const Destination& d) {
  const int srcStride = s.width * 3;
  const int dstStride = static_cast<int>(d.stride);
  const size_t pixels = static_cast<size_t>(s.width) * s.height;
  const bool sameOrder = (target == Target::kBGR) == rule.blueFirst;
  forEachStripe(s.height, 1, stripeRowsFor(static_cast<size_t>(srcStride) * 2, 1), pixels,
                [&](int first, int end) {
                  const int rows = end - first;
                  const uint8_t* src = s.data + static_cast<size_t>(first) * srcStride;
                  uint8_t* dst = d.data + static_cast<size_t>(first) * d.stride;
                  // libyuv's RAW is R, G, B in memory, its RGB24 B, G, R.
                  if (target == Target::kGrey) {
                    if (rule.blueFirst) {
                      libyuv::RGB24ToJ400(src, srcStride, dst, dstStride, s.width, rows);
                    } else {
                      libyuv::RAWToJ400(src, srcStride, dst, dstStride, s.width, rows);
                    }
                  } else if (sameOrder) {
                    libyuv::CopyPlane(src, srcStride, dst, dstStride, srcStride, rows);
                  } else {
                    libyuv::RAWToRGB24(src, srcStride, dst, dstStride, s.width, rows);
                  }
                });
}

}  // namespace

uint8_t* threadScratch(size_t bytes, int which) {
  thread_local std::vector<uint8_t> scratch[5];
  std::vector<uint8_t>& buffer = scratch[which];
  if (buffer.size() < bytes) buffer.resize(bytes);
  return buffer.data();
}

void convertYuv(const FormatRule& rule, const Source& source, Target target,
                const Destination& destination) {
  switch (rule.family) {
    case Family::kPacked422:
      return convertPacked422(rule, source, target, destination);
    case Family::kSemiPlanar420:
      return convertSemiPlanar420(rule, source, target, destination);
    case Family::kPlanar420:
      return convertPlanar420(rule, source, target, destination);
    case Family::kGrey8:
      return convertGrey8(source, target, destination);
    case Family::kGrey16:
      return convertGrey16(source, target, destination);
    case Family::kPacked888:
      return convertPacked888(rule, source, target, destination);
    case Family::kJpeg:
      return;  // decodeJpeg's
  }
}

}  // namespace lumora::convert
