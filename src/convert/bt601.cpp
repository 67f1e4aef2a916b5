#include "convert/bt601.h"

#include <libyuv/convert_argb.h>

#include <algorithm>

namespace lumora::convert {
namespace {

// round(2.018 * 64): the blue coefficient of U (of V in the swapped set).
constexpr uint8_t kBlueCoefficient = 129;
constexpr uint8_t kLibyuvBlueCoefficient = 128;
constexpr uint8_t kBlack = 16;

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
// On x86 the coefficients of U and V for blue and red sit in byte tables.
void correctBlue(libyuv::YuvConstants* constants) {
  for (uint8_t* table : {constants->kUVToB, constants->kUVToR}) {
    for (size_t i = 0; i < sizeof constants->kUVToB; ++i) {
      if (table[i] == kLibyuvBlueCoefficient) table[i] = kBlueCoefficient;
    }
  }
}
#else
void correctBlue(libyuv::YuvConstants*) {}  // other layouts: libyuv's as they are
#endif

// libyuv's SIMD loads the tables aligned.
struct alignas(64) Constants {
  libyuv::YuvConstants values;
};

Constants corrected(const libyuv::YuvConstants& original) {
  Constants constants{original};
  correctBlue(&constants.values);
  return constants;
}

}  // namespace

const libyuv::YuvConstants& bt601ForBgr() {
  static const Constants constants = corrected(libyuv::kYuvI601Constants);
  return constants.values;
}

const libyuv::YuvConstants& bt601ForRgb() {
  static const Constants constants = corrected(libyuv::kYvuI601Constants);
  return constants.values;
}

void floorLuma(const uint8_t* from, uint8_t* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = std::max(from[i], kBlack);
}

}  // namespace lumora::convert
