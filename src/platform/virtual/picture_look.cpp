#include "platform/virtual/picture_look.h"

#include <algorithm>
#include <cmath>

namespace lumora::platform::vcam {
namespace {

// BT.601 studio range, which the pattern is drawn in: black at 16, white at
// 235, no colour at 128.
constexpr double kBlack = 16;
constexpr double kWhiteSpan = 219;
constexpr double kMidGrey = 128;
constexpr double kNoColour = 128;
constexpr double kLargest = 255;

uint8_t level(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, kLargest)));
}

}  // namespace

Yuv applyLook(const Yuv& scene, const PictureLook& look) {
  const double light = std::exp2(static_cast<double>(look.light) / PictureLook::kStepsPerStop);
  const double contrast =
      std::exp2(static_cast<double>(look.contrast) / PictureLook::kStepsPerStop);
  // The sensor: light scales the signal above black.
  double y = kBlack + (scene.y - kBlack) * light;
  // Then the processing: contrast about mid-grey, brightness on top.
  y = kMidGrey + (y - kMidGrey) * contrast + look.brightness;
  // Colour fades with the light as a dim scene's does, and follows contrast.
  const double chroma = std::min(light, 1.0) * contrast;
  // A white balance set off the scene's light tints in proportion to the
  // luma, so black stays black.
  const double whiteness = std::clamp((level(y) - kBlack) / kWhiteSpan, 0.0, 1.0);
  const double tint = look.tint * whiteness;
  return Yuv{level(y), level(kNoColour + (scene.u - kNoColour) * chroma - tint),
             level(kNoColour + (scene.v - kNoColour) * chroma + tint)};
}

uint64_t sceneCoordinate(uint64_t at, uint64_t extent, int32_t zoom) {
  if (zoom <= PictureLook::kZoomUnit) return at;
  // The pixel's centre, taken towards the picture's centre: in halves of a
  // pixel, (2 at + 1 - extent) / zoom from the middle. Never negative: zoom
  // exceeds the unit.
  const auto z = static_cast<int64_t>(zoom);
  const auto e = static_cast<int64_t>(extent);
  const int64_t offset = (2 * static_cast<int64_t>(at) + 1 - e) * PictureLook::kZoomUnit;
  return static_cast<uint64_t>((e * z + offset) / (2 * z));
}

}  // namespace lumora::platform::vcam
