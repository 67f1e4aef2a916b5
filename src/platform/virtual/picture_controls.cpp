#include "platform/virtual/picture_controls.h"

#include <algorithm>
#include <cmath>

#include "platform/platform.h"
#include "platform/virtual/pattern.h"

namespace lumora::platform::vcam {
namespace {

// What each control does at its maximum (its minimum does the opposite,
// where the range goes below the default).
constexpr double kExposureStops = 3;      // light: 8 times as much
constexpr double kGainStops = 2;          // light: 4 times as much
constexpr double kContrastStops = 1;      // twice the spread about mid-grey
constexpr double kBrightnessLevels = 64;  // luma added
constexpr double kTintLevels = 40;        // chroma shift at white
constexpr double kLargestZoom = 4;        // a quarter of the scene's width shown

// Auto exposure and gain aim at this mean luma (studio range: a little
// under mid-grey, where cameras aim), and stop within the dead band, so
// that a picture that is right is never drawn again.
constexpr double kAutoTarget = 118;
constexpr double kDeadBand = 3;
constexpr double kBlack = 16;
// Each frame goes this share of the way, at most this many stops: a few
// frames from dark or bright to the target, without overshooting.
constexpr double kAutoShare = 0.5;
constexpr double kLargestAutoStep = 2;
// Auto white balance takes this share of the tint away per frame, and ends
// it below a level.
constexpr double kWhiteBalanceShare = 0.5;
constexpr double kSmallestTint = 0.5;

using Control = std::optional<ControlDescription>;

Control find(const ControlBank& bank, ControlSet set, long property) {
  return bank.find(set, property);
}

double lowest(const ControlDescription& c) {
  return c.range.defaultValue > c.range.min ? -1 : 0;
}
double highest(const ControlDescription& c) {
  return c.range.max > c.range.defaultValue ? 1 : 0;
}

// -1 at the minimum, 0 at the default, 1 at the maximum.
double positionOf(const ControlDescription& c, double value) {
  const double def = static_cast<double>(c.range.defaultValue);
  const double span = static_cast<double>(value >= def ? c.range.max - c.range.defaultValue
                                                       : c.range.defaultValue - c.range.min);
  return span > 0 ? std::clamp((value - def) / span, -1.0, 1.0) : 0;
}

// Where a control stands: its automatic position while automatic, else its
// value's; 0 for a control the camera lacks.
double standing(const Control& c, const std::optional<double>& automatic) {
  if (!c) return 0;
  if (c->automatic && automatic) return *automatic;
  return positionOf(*c, static_cast<double>(c->value));
}

int32_t steps(double stops) {
  return static_cast<int32_t>(std::lround(stops * PictureLook::kStepsPerStop));
}

// Moves an automatic control by up to `stops` (its stops per position given)
// within its range; the stops it could not go are returned.
double moveBy(const Control& c, std::optional<double>& position, double stopsPerPosition,
              double stops) {
  if (!c || !c->automatic || !position || stopsPerPosition <= 0) return stops;
  const double moved = std::clamp(*position + stops / stopsPerPosition, lowest(*c), highest(*c));
  const double left = stops - (moved - *position) * stopsPerPosition;
  *position = moved;
  return left;
}

struct Controls {
  Control exposure, gain, brightness, contrast, whiteBalance, zoom;
};

Controls controlsOf(const ControlBank& bank) {
  return Controls{find(bank, ControlSet::CameraControl, CameraControl_Exposure),
                  find(bank, ControlSet::VideoProcAmp, VideoProcAmp_Gain),
                  find(bank, ControlSet::VideoProcAmp, VideoProcAmp_Brightness),
                  find(bank, ControlSet::VideoProcAmp, VideoProcAmp_Contrast),
                  find(bank, ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance),
                  find(bank, ControlSet::CameraControl, CameraControl_Zoom)};
}

// An automatic control starts where its value stands, and forgets its
// position once manual.
void track(const Control& c, std::optional<double>& position) {
  if (!c || !c->automatic) {
    position.reset();
  } else if (!position) {
    position = positionOf(*c, static_cast<double>(c->value));
  }
}

}  // namespace

void PictureControls::follow(const ControlBank& bank) {
  const Controls c = controlsOf(bank);
  track(c.exposure, automatic_.exposure);
  track(c.gain, automatic_.gain);
  track(c.whiteBalance, automatic_.whiteBalance);
}

PictureLook PictureControls::look(const ControlBank& bank) {
  const uint64_t changes = bank.changes();
  if (!look_ || changes != lookChanges_) {
    look_ = compute(bank);
    lookChanges_ = changes;
  }
  return *look_;
}

PictureLook PictureControls::compute(const ControlBank& bank) {
  follow(bank);
  const Controls c = controlsOf(bank);
  PictureLook look;
  look.light = steps(kExposureStops * standing(c.exposure, automatic_.exposure) +
                     kGainStops * standing(c.gain, automatic_.gain));
  look.contrast = steps(kContrastStops * standing(c.contrast, std::nullopt));
  look.brightness =
      static_cast<int32_t>(std::lround(kBrightnessLevels * standing(c.brightness, std::nullopt)));
  look.tint = static_cast<int32_t>(
      std::lround(kTintLevels * standing(c.whiteBalance, automatic_.whiteBalance)));
  const double zoom = std::max(0.0, standing(c.zoom, std::nullopt));
  look.zoom =
      static_cast<int32_t>(std::lround(PictureLook::kZoomUnit * (1 + (kLargestZoom - 1) * zoom)));
  return look;
}

void PictureControls::afterFrame(const ControlBank& bank, const VideoFormat& format) {
  const PictureLook now = look(bank);  // follows the modes
  const Automatic before = automatic_;
  if (automatic_.exposure || automatic_.gain) {
    // The sensor's signal is metered, before brightness, contrast and white
    // balance: those still change the picture with auto exposure on, as on
    // a webcam. Metered once per look.
    PictureLook metered;
    metered.light = now.light;
    metered.zoom = now.zoom;
    if (!metered_ || *metered_ != metered || !(meteredFormat_ == format)) {
      meteredMean_ = meanLuma(format, metered);
      metered_ = metered;
      meteredFormat_ = format;
    }
    if (std::abs(meteredMean_ - kAutoTarget) > kDeadBand) {
      const Controls c = controlsOf(bank);
      double stops =
          std::clamp(std::log2((kAutoTarget - kBlack) / std::max(meteredMean_ - kBlack, 1.0)),
                     -kLargestAutoStep, kLargestAutoStep) *
          kAutoShare;
      stops = moveBy(c.exposure, automatic_.exposure, kExposureStops, stops);
      moveBy(c.gain, automatic_.gain, kGainStops, stops);
    }
  }
  if (automatic_.whiteBalance && *automatic_.whiteBalance != 0) {
    double& position = *automatic_.whiteBalance;
    position *= 1 - kWhiteBalanceShare;
    if (std::abs(position * kTintLevels) < kSmallestTint) position = 0;
  }
  if (automatic_.exposure != before.exposure || automatic_.gain != before.gain ||
      automatic_.whiteBalance != before.whiteBalance) {
    look_.reset();
  }
}

}  // namespace lumora::platform::vcam
