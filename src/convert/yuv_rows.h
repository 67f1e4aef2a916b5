// Rows of 4:2:2 and 4:2:0 YUV straight to three-byte pixels in one pass, the
// luma floored at black on the way: the bytes libyuv's I422ToRGB24Matrix
// (and its NV12 and NV21 kin) gives for the same matrix after
// floorLuma (bt601.h), at half its cost or less. libyuv's routines for
// three-byte pixels write four-byte ones to a buffer and pack those again,
// and its packed 4:2:2 layouts first need splitting into planes; here every
// pixel is computed, packed and stored once. The arithmetic is libyuv's own
// (the same fixed point, saturations and rounding), so the results do not
// depend on which path ran. Grey rows likewise to three equal channels.
// Any thread.
#pragma once

#include <libyuv/row.h>

#include <cstdint>

namespace lumora::convert {

// The instruction sets the YUV rows below come in: 32 pixels a step with
// AVX-512 (byte permutes pack the pixels and masks store a row's last
// ones), 16 with AVX2.
enum class RowKernel { kNone, kAvx2, kAvx512 };

// The best this CPU runs; kNone on other processors.
RowKernel bestRowKernel();

// Whether this CPU runs the rows below (x86 with AVX2, not on Windows);
// without, callers take libyuv's routines.
bool haveYuvRows();

// Where each byte of a packed 4:2:2 pair of pixels sits (0 to 3): the two
// lumas, and the chroma libyuv's matrix takes as U (`first`) and as V
// (`second`).
struct PackedOrder {
  int y0, y1, first, second;
};

// `width` pixels (even) of packed 4:2:2 at `src`.
// `kernel` is one the CPU runs (tests try each).
void packedRowToRgb24(const uint8_t* src, PackedOrder order, uint8_t* dst, int width,
                      const libyuv::YuvConstants& matrix, RowKernel kernel = bestRowKernel());

// `width` lumas and their chroma pairs, interleaved (NV12's second plane,
// or I420's two interleaved; `exchange` takes each pair's second byte as
// libyuv's U).
void pairedRowToRgb24(const uint8_t* y, const uint8_t* chroma, bool exchange, uint8_t* dst,
                      int width, const libyuv::YuvConstants& matrix,
                      RowKernel kernel = bestRowKernel());

// `width` greys, each three times (grey as RGB or BGR): what libyuv's
// MergeRGBPlane makes of one plane given three times, at a third of its
// cost.
void greyRowToRgb24(const uint8_t* grey, uint8_t* dst, int width);

}  // namespace lumora::convert
