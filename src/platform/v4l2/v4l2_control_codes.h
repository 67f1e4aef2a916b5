// The V4L2 control that stands for each control of the shared control table
// (base/control_table.h), by the table's name, with its automatic-mode
// partner. A control with no line here is one V4L2 has no control for.
//
// Plain constants: builds on every platform (the module's control table
// shows these numbers everywhere), so it names V4L2 controls by their
// numbers; v4l2_controls.cpp checks each against the kernel's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/control_table.h"

namespace lumora::platform::v4l2 {

// How a V4L2 device runs the control automatically: through a partner
// control that is a boolean switch, or through the exposure menu (manual,
// automatic, shutter or aperture priority).
enum class AutoKind { None, Switch, ExposureMenu };

// V4L2 control ids (linux/videodev2.h, v4l2-controls.h).
namespace cid {
constexpr uint32_t kUserBase = 0x00980900;
constexpr uint32_t kCameraBase = 0x009A0900;
constexpr uint32_t kBrightness = kUserBase + 0;
constexpr uint32_t kContrast = kUserBase + 1;
constexpr uint32_t kSaturation = kUserBase + 2;
constexpr uint32_t kHue = kUserBase + 3;
constexpr uint32_t kAutoWhiteBalance = kUserBase + 12;
constexpr uint32_t kGamma = kUserBase + 16;
constexpr uint32_t kAutogain = kUserBase + 18;
constexpr uint32_t kGain = kUserBase + 19;
constexpr uint32_t kPowerLineFrequency = kUserBase + 24;
constexpr uint32_t kHueAuto = kUserBase + 25;
constexpr uint32_t kWhiteBalanceTemperature = kUserBase + 26;
constexpr uint32_t kSharpness = kUserBase + 27;
constexpr uint32_t kBacklightCompensation = kUserBase + 28;
constexpr uint32_t kExposureAuto = kCameraBase + 1;
constexpr uint32_t kExposureAbsolute = kCameraBase + 2;
constexpr uint32_t kPanAbsolute = kCameraBase + 8;
constexpr uint32_t kTiltAbsolute = kCameraBase + 9;
constexpr uint32_t kFocusAbsolute = kCameraBase + 10;
constexpr uint32_t kFocusAuto = kCameraBase + 12;
constexpr uint32_t kZoomAbsolute = kCameraBase + 13;
constexpr uint32_t kIrisAbsolute = kCameraBase + 17;
}  // namespace cid

struct ControlCodes {
  const char* name;    // the shared table's name
  uint32_t id;         // the V4L2 control
  uint32_t automatic;  // its automatic-mode partner, 0 when none
  AutoKind autoKind;
};

namespace control_code_rows {
using AK = AutoKind;
inline constexpr ControlCodes kRows[] = {
    // clang-format off
    //name                    V4L2 control                   auto partner            auto kind
    {"brightness",             cid::kBrightness,              0,                      AK::None},
    {"contrast",               cid::kContrast,                0,                      AK::None},
    {"hue",                    cid::kHue,                     cid::kHueAuto,          AK::Switch},
    {"saturation",             cid::kSaturation,              0,                      AK::None},
    {"sharpness",              cid::kSharpness,               0,                      AK::None},
    {"gamma",                  cid::kGamma,                   0,                      AK::None},
    {"white_balance",          cid::kWhiteBalanceTemperature, cid::kAutoWhiteBalance, AK::Switch},
    {"backlight_compensation", cid::kBacklightCompensation,   0,                      AK::None},
    {"gain",                   cid::kGain,                    cid::kAutogain,         AK::Switch},
    {"power_line_frequency",   cid::kPowerLineFrequency,      0,                      AK::None},
    {"pan",                    cid::kPanAbsolute,             0,                      AK::None},
    {"tilt",                   cid::kTiltAbsolute,            0,                      AK::None},
    {"zoom",                   cid::kZoomAbsolute,            0,                      AK::None},
    {"exposure",               cid::kExposureAbsolute,        cid::kExposureAuto,     AK::ExposureMenu},
    {"iris",                   cid::kIrisAbsolute,            0,                      AK::None},
    {"focus",                  cid::kFocusAbsolute,           cid::kFocusAuto,        AK::Switch},
    {"exposure_time",          cid::kExposureAbsolute,        cid::kExposureAuto,     AK::ExposureMenu},
    // clang-format on
};
}  // namespace control_code_rows

inline constexpr const auto& kControlCodes = control_code_rows::kRows;

// The V4L2 control of the shared table's control `name`, or null.
constexpr const ControlCodes* controlCodesFor(std::string_view name) {
  for (const ControlCodes& codes : kControlCodes) {
    if (name == codes.name) return &codes;
  }
  return nullptr;
}

namespace control_code_checks {
// Every line names a control of the shared table, once, and has a partner
// exactly when it has a way to run automatically. (Names, not pointers, are
// compared: the sanitizer's null checks make a pointer comparison no
// constant.)
constexpr bool keyedByTheTable() {
  for (const ControlCodes& codes : kControlCodes) {
    size_t rows = 0;
    for (const ControlRow& row : kControlTable) rows += std::string_view(row.name) == codes.name;
    size_t lines = 0;
    for (const ControlCodes& other : kControlCodes)
      lines += std::string_view(other.name) == codes.name;
    if (rows != 1 || lines != 1) return false;
    if ((codes.automatic == 0) != (codes.autoKind == AutoKind::None)) return false;
  }
  return true;
}
static_assert(keyedByTheTable());
}  // namespace control_code_checks

}  // namespace lumora::platform::v4l2
