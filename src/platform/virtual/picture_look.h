// What a virtual camera's image controls do to its picture, as numbers a
// renderer applies: the light that reaches the sensor (exposure and gain),
// contrast, brightness, the tint of a white balance set off the scene's
// light, and the zoom. The defaults leave the test pattern exactly as it is.
// Whole numbers, so that two looks compare equal exactly when they render
// the same picture (a stream renders its frames again only when the look
// changed). Pure values and functions; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace lumora::platform::vcam {

struct Yuv {
  uint8_t y, u, v;
};

struct PictureLook {
  // Stops of light over the scene's, in 1/kStepsPerStop: +kStepsPerStop
  // doubles what the sensor sees.
  int32_t light = 0;
  // Stops of contrast about mid-grey, in 1/kStepsPerStop.
  int32_t contrast = 0;
  // Added to every luma.
  int32_t brightness = 0;
  // Blue (negative) to orange (positive), in chroma levels at white.
  int32_t tint = 0;
  // Magnification about the centre, in 1/kZoomUnit: kZoomUnit shows all.
  int32_t zoom = kZoomUnit;

  static constexpr int32_t kStepsPerStop = 64;
  static constexpr int32_t kZoomUnit = 256;

  bool operator==(const PictureLook& o) const {
    return light == o.light && contrast == o.contrast && brightness == o.brightness &&
           tint == o.tint && zoom == o.zoom;
  }
  bool operator!=(const PictureLook& o) const { return !(*this == o); }
};

// The colour a scene colour shows as under `look`.
Yuv applyLook(const Yuv& scene, const PictureLook& look);

// Where picture coordinate `at` (of `extent` pixels) shows the scene: the
// same under no zoom, towards the centre under a zoom. Always < extent.
uint64_t sceneCoordinate(uint64_t at, uint64_t extent, int32_t zoom);

}  // namespace lumora::platform::vcam
