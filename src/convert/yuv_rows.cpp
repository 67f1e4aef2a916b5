#include "convert/yuv_rows.h"

#include <cstdlib>
#include <cstring>

// Not on Windows: GCC there keeps the stack aligned to 16 bytes only, and
// spills 32- and 64-byte vectors with aligned moves (GCC bug 54412).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define LUMORA_YUV_ROWS 1
#include <immintrin.h>
#endif

namespace lumora::convert {

#if LUMORA_YUV_ROWS
namespace {

// The rest of the program is built for any x86; these functions alone use
// AVX2, and run only where haveYuvRows() found it.
#define LUMORA_AVX2 __attribute__((target("avx2")))
#define LUMORA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Pixels a step converts: 16 lumas, as two 128-bit lanes of eight.
constexpr int kChunk = 16;
// A step stores its 48 bytes as four stores of 16 with 12 bytes of pixels
// each, whose last four bytes the next store overwrites; the last overruns
// by four bytes, so a step stores straight into the row only where the row
// goes on for two more pixels. The rest goes through a buffer.
constexpr int kSpare = 2;
constexpr int kTailBytes = 2 * kChunk * 3 + 16;
constexpr uint8_t kBlack = 16;  // the luma floor, as floorLuma's

struct Matrix {
  __m256i toB, toG, toR, luma, bias;
};

LUMORA_AVX2_INLINE __m256i load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

LUMORA_AVX2_INLINE Matrix loadMatrix(const libyuv::YuvConstants& m) {
  return {load256(m.kUVToB), load256(m.kUVToG), load256(m.kUVToR), load256(m.kYToRgb),
          load256(m.kYBiasToRgb)};
}

// One step: `lumas` holds 16 words, each a floored luma twice (y * 0x0101),
// `chroma` each pixel's (U, V) pair as libyuv's matrix takes them. libyuv's
// I422ToARGBRow_AVX2 computes the same three channels the same way; the
// packing after it goes straight to three bytes a pixel.
LUMORA_AVX2_INLINE void storeStep(__m256i lumas, __m256i chroma, const Matrix& m, uint8_t* dst) {
  chroma = _mm256_sub_epi8(chroma, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i y = _mm256_add_epi16(_mm256_mulhi_epu16(lumas, m.luma), m.bias);
  const __m256i b = _mm256_adds_epi16(_mm256_maddubs_epi16(m.toB, chroma), y);
  const __m256i g = _mm256_subs_epi16(y, _mm256_maddubs_epi16(m.toG, chroma));
  const __m256i r = _mm256_adds_epi16(_mm256_maddubs_epi16(m.toR, chroma), y);
  // In each lane of eight pixels: B and R bytes, G bytes twice, then
  // (B, G) and (R, G) pairs, then four-byte pixels, then three.
  const __m256i br = _mm256_packus_epi16(_mm256_srai_epi16(b, 6), _mm256_srai_epi16(r, 6));
  const __m256i g8 = _mm256_srai_epi16(g, 6);
  const __m256i gg = _mm256_packus_epi16(g8, g8);
  const __m256i bg = _mm256_unpacklo_epi8(br, gg);
  const __m256i rg = _mm256_unpackhi_epi8(br, gg);
  const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i first = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bg, rg), drop);   // 0-3, 8-11
  const __m256i second = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bg, rg), drop);  // 4-7, 12-15
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_castsi256_si128(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(first, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 36), _mm256_extracti128_si256(second, 1));
}

// Sixteen lumas from 16 bytes: eight to each lane, floored, each twice.
LUMORA_AVX2_INLINE __m256i lumasOf(const uint8_t* y) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m256i spread = _mm256_permute4x64_epi64(_mm256_castsi128_si256(bytes), 0x50);
  const __m256i floored = _mm256_max_epu8(spread, _mm256_set1_epi8(static_cast<char>(kBlack)));
  return _mm256_unpacklo_epi8(floored, floored);
}

// Eight chroma pairs in 16 bytes: four to each lane, each pair for two
// pixels, in the order `shuffle` gives.
LUMORA_AVX2_INLINE __m256i chromaOf(__m128i pairs, __m256i shuffle) {
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_castsi128_si256(pairs), 0x50),
                             shuffle);
}

LUMORA_AVX2_INLINE __m256i pairShuffle(bool exchange) {
  const char a = exchange ? 1 : 0;
  const char b = exchange ? 0 : 1;
  return _mm256_setr_epi8(a, b, a, b, a + 2, b + 2, a + 2, b + 2, a + 4, b + 4, a + 4, b + 4, a + 6,
                          b + 6, a + 6, b + 6, a, b, a, b, a + 2, b + 2, a + 2, b + 2, a + 4, b + 4,
                          a + 4, b + 4, a + 6, b + 6, a + 6, b + 6);
}

struct PackedSteps {
  const uint8_t* src;
  __m256i lumaShuffle, chromaShuffle;
  LUMORA_AVX2_INLINE void load(int x, __m256i* lumas, __m256i* chroma) const {
    const __m256i in = load256(src + 2 * x);
    *lumas = _mm256_max_epu8(_mm256_shuffle_epi8(in, lumaShuffle),
                             _mm256_set1_epi8(static_cast<char>(kBlack)));
    *chroma = _mm256_shuffle_epi8(in, chromaShuffle);
  }
};

struct PairedSteps {
  const uint8_t* y;
  const uint8_t* chroma;
  __m256i shuffle;
  LUMORA_AVX2_INLINE void load(int x, __m256i* lumas, __m256i* pairs) const {
    *lumas = lumasOf(y + x);
    *pairs = chromaOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x)), shuffle);
  }
};

// The steps that fit the row; returns the pixels done.
template <typename Steps>
LUMORA_AVX2_INLINE int storeSteps(const Steps& steps, const Matrix& m, uint8_t* dst, int width) {
  int x = 0;
  for (; x + kChunk + kSpare <= width; x += kChunk) {
    __m256i lumas, chroma;
    steps.load(x, &lumas, &chroma);
    storeStep(lumas, chroma, m, dst + 3 * x);
  }
  return x;
}

// The last `count` pixels (at most kChunk + kSpare - 1), from sources
// copied into buffers of two steps, through a buffer.
template <typename Steps>
LUMORA_AVX2_INLINE void storeTail(const Steps& steps, const Matrix& m, uint8_t* dst, int count) {
  alignas(32) uint8_t out[kTailBytes];
  for (int x = 0; x < count; x += kChunk) {
    __m256i lumas, chroma;
    steps.load(x, &lumas, &chroma);
    storeStep(lumas, chroma, m, out + 3 * x);
  }
  std::memcpy(dst, out, static_cast<size_t>(count) * 3);
}

LUMORA_AVX2 void packedRow(const uint8_t* src, PackedOrder order, uint8_t* dst, int width,
                           const libyuv::YuvConstants& matrix) {
  const Matrix m = loadMatrix(matrix);
  alignas(32) char lumaOrder[32];
  alignas(32) char chromaOrder[32];
  for (int i = 0; i < 32; i += 4) {
    const int pair = i % 16;  // each lane holds four pairs of pixels
    const int at[4] = {order.y0, order.y0, order.y1, order.y1};
    const int uv[4] = {order.first, order.second, order.first, order.second};
    for (int k = 0; k < 4; ++k) {
      lumaOrder[i + k] = static_cast<char>(pair + at[k]);
      chromaOrder[i + k] = static_cast<char>(pair + uv[k]);
    }
  }
  PackedSteps steps{src, load256(lumaOrder), load256(chromaOrder)};
  const int done = storeSteps(steps, m, dst, width);
  if (done == width) return;
  alignas(32) uint8_t in[2 * kChunk * 2] = {};
  std::memcpy(in, src + 2 * done, static_cast<size_t>(width - done) * 2);
  steps.src = in;
  storeTail(steps, m, dst + 3 * done, width - done);
}

LUMORA_AVX2 void pairedRow(const uint8_t* y, const uint8_t* chroma, bool exchange, uint8_t* dst,
                           int width, const libyuv::YuvConstants& matrix) {
  const Matrix m = loadMatrix(matrix);
  PairedSteps steps{y, chroma, pairShuffle(exchange)};
  const int done = storeSteps(steps, m, dst, width);
  if (done == width) return;
  const size_t left = static_cast<size_t>(width - done);
  alignas(32) uint8_t lumas[2 * kChunk] = {};
  alignas(32) uint8_t pairs[2 * kChunk] = {};
  std::memcpy(lumas, y + done, left);
  std::memcpy(pairs, chroma + done, (left + 1) / 2 * 2);
  steps.y = lumas;
  steps.chroma = pairs;
  storeTail(steps, m, dst + 3 * done, width - done);
}

LUMORA_AVX2 void greyRow(const uint8_t* grey, uint8_t* dst, int width) {
  // Each of 16 greys three times: the bytes of three stores, each from
  // the same 16 greys.
  const __m128i spread[3] = {
      _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5),
      _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10),
      _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15)};
  int x = 0;
  for (; x + kChunk <= width; x += kChunk) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
    for (int k = 0; k < 3; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x + 16 * k),
                       _mm_shuffle_epi8(in, spread[k]));
    }
  }
  for (; x < width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = grey[x];
}

// AVX-512: 32 pixels a step, in four 128-bit lanes of eight as the AVX2
// step has two; the arithmetic is the same, the packing two byte permutes
// of the saturated channels, and a row's last pixels are loaded and stored
// under masks.
#define LUMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define LUMORA_AVX512_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

constexpr int kWideStep = 32;

struct WideMatrix {
  __m512i toB, toG, toR, luma, bias;
};

// A 32-byte table in both halves.
LUMORA_AVX512_INLINE __m512i wide(const void* table) {
  alignas(64) uint8_t twice[64];
  std::memcpy(twice, table, 32);
  std::memcpy(twice + 32, table, 32);
  return _mm512_load_si512(twice);
}

LUMORA_AVX512_INLINE WideMatrix loadWideMatrix(const libyuv::YuvConstants& m) {
  return {wide(m.kUVToB), wide(m.kUVToG), wide(m.kUVToR), wide(m.kYToRgb), wide(m.kYBiasToRgb)};
}

LUMORA_AVX512_INLINE __m512i load512(const void* p) {
  return _mm512_loadu_si512(p);
}

// Bits for the first `count` bytes of 64 (0 to 64).
LUMORA_AVX512_INLINE __mmask64 firstBytes(int count) {
  return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// Where each output byte of a step comes from: after the packing, pixel p
// (lane p / 8, place p % 8 in it) has B at 16 * lane + place and R 8 bytes
// on in the first vector, G at the same place in the second (64 on).
struct WidePacking {
  alignas(64) uint8_t first[64];
  alignas(64) uint8_t second[64];
};

const WidePacking& widePacking() {
  static const WidePacking packing = [] {
    WidePacking p{};
    for (int out = 0; out < 2 * 64; ++out) {
      const int pixel = out / 3;
      const int channel = out % 3;
      const int at = 16 * (pixel / 8) + pixel % 8;
      const int from = pixel >= kWideStep ? 0 : channel == 0 ? at : channel == 1 ? 64 + at : at + 8;
      (out < 64 ? p.first : p.second)[out % 64] = static_cast<uint8_t>(from);
    }
    return p;
  }();
  return packing;
}

// One step of `count` pixels (32 but at a row's end).
LUMORA_AVX512_INLINE void storeWideStep(__m512i lumas, __m512i chroma, const WideMatrix& m,
                                        __m512i firstPacking, __m512i secondPacking, uint8_t* dst,
                                        int count) {
  chroma = _mm512_sub_epi8(chroma, _mm512_set1_epi8(static_cast<char>(0x80)));
  const __m512i y = _mm512_add_epi16(_mm512_mulhi_epu16(lumas, m.luma), m.bias);
  const __m512i b = _mm512_adds_epi16(_mm512_maddubs_epi16(m.toB, chroma), y);
  const __m512i g = _mm512_subs_epi16(y, _mm512_maddubs_epi16(m.toG, chroma));
  const __m512i r = _mm512_adds_epi16(_mm512_maddubs_epi16(m.toR, chroma), y);
  const __m512i br = _mm512_packus_epi16(_mm512_srai_epi16(b, 6), _mm512_srai_epi16(r, 6));
  const __m512i g8 = _mm512_srai_epi16(g, 6);
  const __m512i gg = _mm512_packus_epi16(g8, g8);
  const __m512i first = _mm512_permutex2var_epi8(br, firstPacking, gg);
  const __m512i second = _mm512_permutex2var_epi8(br, secondPacking, gg);
  if (count == kWideStep) {
    _mm512_storeu_si512(dst, first);
    _mm512_mask_storeu_epi8(dst + 64, firstBytes(32), second);
    return;
  }
  const int bytes = 3 * count;
  _mm512_mask_storeu_epi8(dst, firstBytes(bytes), first);
  if (bytes > 64) _mm512_mask_storeu_epi8(dst + 64, firstBytes(bytes - 64), second);
}

LUMORA_AVX512 void packedRowWide(const uint8_t* src, PackedOrder order, uint8_t* dst, int width,
                                 const libyuv::YuvConstants& matrix) {
  const WideMatrix m = loadWideMatrix(matrix);
  const WidePacking& packing = widePacking();
  const __m512i firstPacking = load512(packing.first);
  const __m512i secondPacking = load512(packing.second);
  // Within each lane of 16 bytes (four pairs of pixels): each luma twice,
  // each pair's chroma as (U, V) for both its pixels.
  alignas(64) char lumaOrder[64];
  alignas(64) char chromaOrder[64];
  for (int i = 0; i < 64; i += 4) {
    const int pair = i % 16;
    const int at[4] = {order.y0, order.y0, order.y1, order.y1};
    const int uv[4] = {order.first, order.second, order.first, order.second};
    for (int k = 0; k < 4; ++k) {
      lumaOrder[i + k] = static_cast<char>(pair + at[k]);
      chromaOrder[i + k] = static_cast<char>(pair + uv[k]);
    }
  }
  const __m512i lumaShuffle = load512(lumaOrder);
  const __m512i chromaShuffle = load512(chromaOrder);
  const __m512i black = _mm512_set1_epi8(static_cast<char>(kBlack));
  for (int x = 0; x < width; x += kWideStep) {
    const int count = width - x < kWideStep ? width - x : kWideStep;
    const __m512i in = count == kWideStep
                           ? load512(src + 2 * x)
                           : _mm512_maskz_loadu_epi8(firstBytes(2 * count), src + 2 * x);
    const __m512i lumas = _mm512_max_epu8(_mm512_shuffle_epi8(in, lumaShuffle), black);
    storeWideStep(lumas, _mm512_shuffle_epi8(in, chromaShuffle), m, firstPacking, secondPacking,
                  dst + 3 * x, count);
  }
}

LUMORA_AVX512 void pairedRowWide(const uint8_t* y, const uint8_t* chroma, bool exchange,
                                 uint8_t* dst, int width, const libyuv::YuvConstants& matrix) {
  const WideMatrix m = loadWideMatrix(matrix);
  const WidePacking& packing = widePacking();
  const __m512i firstPacking = load512(packing.first);
  const __m512i secondPacking = load512(packing.second);
  // From 32 lumas: each twice. From 16 pairs: each pair for two pixels.
  alignas(64) char lumaOrder[64];
  alignas(64) char chromaOrder[64];
  for (int i = 0; i < 64; ++i) {
    lumaOrder[i] = static_cast<char>(i / 2);
    const bool second = (i % 2 == 1) != exchange;
    chromaOrder[i] = static_cast<char>(i / 4 * 2 + (second ? 1 : 0));
  }
  const __m512i lumaSpread = load512(lumaOrder);
  const __m512i chromaSpread = load512(chromaOrder);
  const __m512i black = _mm512_set1_epi8(static_cast<char>(kBlack));
  for (int x = 0; x < width; x += kWideStep) {
    const int count = width - x < kWideStep ? width - x : kWideStep;
    // 32 lumas and 16 pairs, or a row's last ones (an odd width's last
    // pixel has a pair of its own).
    const __mmask64 lumaBytes = firstBytes(count);
    const __mmask64 chromaBytes = firstBytes((count + 1) / 2 * 2);
    // Plain loads for whole steps: a masked one costs more where it meets
    // a page boundary.
    const bool whole = count == kWideStep;
    const __m512i lumaIn =
        whole ? _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x)))
              : _mm512_maskz_loadu_epi8(lumaBytes, y + x);
    const __m512i chromaIn = whole ? _mm512_castsi256_si512(_mm256_loadu_si256(
                                         reinterpret_cast<const __m256i*>(chroma + x)))
                                   : _mm512_maskz_loadu_epi8(chromaBytes, chroma + x);
    const __m512i lumas =
        _mm512_max_epu8(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, lumaSpread, lumaIn), black);
    storeWideStep(lumas, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, chromaSpread, chromaIn), m,
                  firstPacking, secondPacking, dst + 3 * x, count);
  }
}

}  // namespace

RowKernel bestRowKernel() {
  static const RowKernel best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi")) {
      return RowKernel::kAvx512;
    }
    return __builtin_cpu_supports("avx2") ? RowKernel::kAvx2 : RowKernel::kNone;
  }();
  return best;
}

bool haveYuvRows() {
  return bestRowKernel() != RowKernel::kNone;
}

void packedRowToRgb24(const uint8_t* src, PackedOrder order, uint8_t* dst, int width,
                      const libyuv::YuvConstants& matrix, RowKernel kernel) {
  if (kernel == RowKernel::kAvx512) return packedRowWide(src, order, dst, width, matrix);
  packedRow(src, order, dst, width, matrix);
}

void pairedRowToRgb24(const uint8_t* y, const uint8_t* chroma, bool exchange, uint8_t* dst,
                      int width, const libyuv::YuvConstants& matrix, RowKernel kernel) {
  if (kernel == RowKernel::kAvx512) return pairedRowWide(y, chroma, exchange, dst, width, matrix);
  pairedRow(y, chroma, exchange, dst, width, matrix);
}

void greyRowToRgb24(const uint8_t* grey, uint8_t* dst, int width) {
  greyRow(grey, dst, width);
}

#else  // other processors: libyuv's routines, as haveYuvRows() says

RowKernel bestRowKernel() {
  return RowKernel::kNone;
}

bool haveYuvRows() {
  return false;
}

void packedRowToRgb24(const uint8_t*, PackedOrder, uint8_t*, int, const libyuv::YuvConstants&,
                      RowKernel) {
  std::abort();  // unreachable: haveYuvRows() is false
}

void pairedRowToRgb24(const uint8_t*, const uint8_t*, bool, uint8_t*, int,
                      const libyuv::YuvConstants&, RowKernel) {
  std::abort();
}

void greyRowToRgb24(const uint8_t*, uint8_t*, int) {
  std::abort();
}

#endif

}  // namespace lumora::convert
