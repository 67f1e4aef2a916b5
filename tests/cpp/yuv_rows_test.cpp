// The one-pass YUV rows give libyuv's bytes for libyuv's planes, luma
// floored: every luma with every chroma pair, every row length up to a few
// steps (the tails), and every layout's byte order.
#include "convert/yuv_rows.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <random>
#include <vector>

#include "convert/bt601.h"

namespace lumora::convert {
namespace {

using Bytes = std::vector<uint8_t>;

// Chroma is kept by position, not as U and V: which of the two a plane holds depends on the byte
// order used, and the matrix has to match it. Each chroma byte serves two neighbouring pixels.
struct Planes {
  Bytes y, first, second;
};

// What libyuv makes of floored planes: the reference.
Bytes libyuvRow(Planes planes, const libyuv::YuvConstants& matrix) {
  const int width = static_cast<int>(planes.y.size());
  // Floors in place. The planes were passed by value, so the caller's copy keeps its unfloored
  // luma.
  floorLuma(planes.y.data(), planes.y.data(), planes.y.size());
  Bytes out(static_cast<size_t>(width) * 3);
  const int chroma = static_cast<int>(planes.first.size());
  // With a height of 1 the strides never lead to another row, so each plane's own length will do.
  libyuv::I422ToRGB24Matrix(planes.y.data(), width, planes.first.data(), chroma,
                            planes.second.data(), chroma, out.data(), width * 3, &matrix, width, 1);
  return out;
}

// Splits each four-byte group into two lumas and one chroma pair. With order {1, 3, 0, 2}, bytes 1
// and 3 go to luma, byte 0 to the first chroma plane and byte 2 to the second.
Planes planesOfPacked(const Bytes& packed, PackedOrder order) {
  Planes planes;
  // Written as i + 3 < size so that an empty row gives empty planes; size - 3 would wrap round.
  for (size_t i = 0; i + 3 < packed.size(); i += 4) {
    planes.y.push_back(packed[i + order.y0]);
    planes.y.push_back(packed[i + order.y1]);
    planes.first.push_back(packed[i + order.first]);
    planes.second.push_back(packed[i + order.second]);
  }
  return planes;
}

// Takes the generator by pointer so that successive calls continue one sequence. A copy would give
// every row the same leading bytes.
Bytes randomBytes(size_t count, std::mt19937* random) {
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((*random)());
  return bytes;
}

// A row of packed pixels with `width` pixels and room after it, so a write
// past the row's end shows.
constexpr uint8_t kGuard = 0xa5;
constexpr size_t kGuardBytes = 64;

Bytes packedRow(const Bytes& packed, PackedOrder order, const libyuv::YuvConstants& matrix,
                RowKernel kernel) {
  // Packed 4:2:2 takes two bytes a pixel: 8 bytes in are 4 pixels, so 12 bytes out with the guard
  // from index 12.
  const int width = static_cast<int>(packed.size() / 2);
  Bytes out(static_cast<size_t>(width) * 3 + kGuardBytes, kGuard);
  packedRowToRgb24(packed.data(), order, out.data(), width, matrix, kernel);
  // EXPECT, since gtest's fatal ASSERT macros cannot be used in a function that returns a value.
  for (size_t i = static_cast<size_t>(width) * 3; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard);
  out.resize(static_cast<size_t>(width) * 3);
  return out;
}

const libyuv::YuvConstants* const kMatrices[] = {&bt601ForRgb(), &bt601ForBgr()};

// YUY2, UYVY, YVYU and VYUY, and each with its chroma the other way round
// (as the RGB matrix takes them).
const PackedOrder kOrders[] = {{0, 2, 1, 3}, {0, 2, 3, 1}, {1, 3, 0, 2}, {1, 3, 2, 0}};

// Each kernel, where the CPU runs it.
class YuvRows : public ::testing::TestWithParam<RowKernel> {
 protected:
  void SetUp() override {
    const RowKernel best = bestRowKernel();
    // A CPU whose best kernel is kAvx512 runs both instances, one whose best is kAvx2 skips only
    // the kAvx512 one, and kNone skips both.
    if (best == RowKernel::kNone || (GetParam() == RowKernel::kAvx512 && best != GetParam())) {
      GTEST_SKIP() << "this CPU does not run this kernel";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, YuvRows, ::testing::Values(RowKernel::kAvx2, RowKernel::kAvx512),
                         [](const ::testing::TestParamInfo<RowKernel>& info) {
                           // Gtest builds the test's name from this, so it must be unique and hold
                           // no spaces or punctuation.
                           return info.param == RowKernel::kAvx2 ? "Avx2" : "Avx512";
                         });

TEST_P(YuvRows, EveryLumaWithEveryChromaPairGivesLibyuvsBytes) {
  // Row r holds chroma pairs (u, v) with v = r / 2 and u over its half of
  // 0..255, each pair with lumas 2k and 2k + 1 for every k.
  constexpr int kPairsPerRow = 128 * 128;
  for (const PackedOrder order : {kOrders[0], kOrders[3]}) {
    for (const libyuv::YuvConstants* matrix : kMatrices) {
      for (int row = 0; row < 512; ++row) {
        Bytes packed(static_cast<size_t>(kPairsPerRow) * 4);
        for (int p = 0; p < kPairsPerRow; ++p) {
          uint8_t* pair = &packed[static_cast<size_t>(p) * 4];
          pair[order.y0] = static_cast<uint8_t>((p % 128) * 2);
          pair[order.y1] = static_cast<uint8_t>((p % 128) * 2 + 1);
          // For row 3 and p = 300, the lumas are 88 and 89 (300 % 128 = 44), first is 128 + 2 =
          // 130 and second is 1. The row's parity picks the half of the first chroma's range, so
          // two rows cover it for each second value.
          pair[order.first] = static_cast<uint8_t>((row % 2) * 128 + p / 128);
          pair[order.second] = static_cast<uint8_t>(row / 2);
        }
        ASSERT_EQ(packedRow(packed, order, *matrix, GetParam()),
                  libyuvRow(planesOfPacked(packed, order), *matrix))
            << "row " << row;
      }
    }
  }
}

TEST_P(YuvRows, PackedRowsOfEveryLengthAndOrderGiveLibyuvsBytes) {
  std::mt19937 random(29);
  for (const PackedOrder order : kOrders) {
    for (const libyuv::YuvConstants* matrix : kMatrices) {
      // Even widths only, since two pixels share one chroma pair in a packed group.
      for (int width = 2; width <= 100; width += 2) {
        const Bytes packed = randomBytes(static_cast<size_t>(width) * 2, &random);
        ASSERT_EQ(packedRow(packed, order, *matrix, GetParam()),
                  libyuvRow(planesOfPacked(packed, order), *matrix))
            << "width " << width;
      }
    }
  }
}

TEST_P(YuvRows, PairedRowsOfEveryLengthGiveLibyuvsBytes) {
  std::mt19937 random(30);
  for (const libyuv::YuvConstants* matrix : kMatrices) {
    for (int width = 1; width <= 100; ++width) {
      // Rounds up, so the last pixel of an odd row has a pair of its own: width 5 takes 3 pairs, 6
      // bytes.
      const size_t chroma = static_cast<size_t>(width + 1) / 2;
      const Bytes y = randomBytes(static_cast<size_t>(width), &random);
      const Bytes pairs = randomBytes(chroma * 2, &random);
      Planes nv12{y, {}, {}};
      for (size_t i = 0; i < chroma; ++i) {
        nv12.first.push_back(pairs[2 * i]);
        nv12.second.push_back(pairs[2 * i + 1]);
      }
      // The same pair bytes with their roles exchanged, which is what the kernel must produce when
      // `exchange` is true.
      const Planes nv21{y, nv12.second, nv12.first};
      for (const bool exchange : {false, true}) {
        Bytes out(static_cast<size_t>(width) * 3 + kGuardBytes, kGuard);
        pairedRowToRgb24(y.data(), pairs.data(), exchange, out.data(), width, *matrix, GetParam());
        for (size_t i = static_cast<size_t>(width) * 3; i < out.size(); ++i) {
          ASSERT_EQ(out[i], kGuard) << "width " << width;
        }
        out.resize(static_cast<size_t>(width) * 3);
        ASSERT_EQ(out, libyuvRow(exchange ? nv21 : nv12, *matrix)) << "width " << width;
      }
    }
  }
}

TEST(GreyRows, OfEveryLengthAreLibyuvsMerge) {
  if (!haveYuvRows()) GTEST_SKIP() << "this CPU has no AVX2: libyuv's merge converts";
  std::mt19937 random(31);
  for (int width = 1; width <= 100; ++width) {
    const Bytes grey = randomBytes(static_cast<size_t>(width), &random);
    Bytes expected(static_cast<size_t>(width) * 3);
    // One plane given as all three channels, so a grey value of 7 becomes the bytes 7, 7, 7.
    libyuv::MergeRGBPlane(grey.data(), width, grey.data(), width, grey.data(), width,
                          expected.data(), width * 3, width, 1);
    Bytes out(static_cast<size_t>(width) * 3 + kGuardBytes, kGuard);
    greyRowToRgb24(grey.data(), out.data(), width);
    for (size_t i = static_cast<size_t>(width) * 3; i < out.size(); ++i) {
      ASSERT_EQ(out[i], kGuard) << "width " << width;
    }
    // Drops the guard bytes once checked, so that the sizes match in the comparison.
    out.resize(static_cast<size_t>(width) * 3);
    ASSERT_EQ(out, expected) << "width " << width;
  }
}

}  // namespace
}  // namespace lumora::convert
