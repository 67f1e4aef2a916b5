// Every camera control the system knows, one row each: its id, its name, the
// control interface and property that carry it, the V4L2 control that stands
// for it on Linux with its automatic-mode partner, whether the original
// setUVCControl writes it and how that write's mode switch reads its value,
// and what its values mean. Discovery, both providers, the module and the kit
// read this table; adding a control is one row (plus a test row).
//
// Plain constants, no state: any thread. Builds on every platform, so it
// names V4L2 controls by their numbers (v4l2_controls.cpp checks each against
// the kernel's header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora::platform {

// The two control interfaces of a video capture source.
enum class ControlSet { VideoProcAmp, CameraControl };

// How the original setUVCControl's mode switch reads its value argument.
enum class ModeSwitch {
  None,             // the original write switches no mode of this control
  NonZeroIsAuto,    // value != 0 -> automatic, 0 -> manual
  NonZeroIsManual,  // value != 0 -> manual, 0 -> automatic
};

// How a V4L2 device runs the control automatically: through a partner
// control that is a boolean switch, or through the exposure menu (manual,
// automatic, shutter or aperture priority).
enum class V4l2AutoKind { None, Switch, ExposureMenu };

// What a value counts. Exposure is in log2 seconds on the control interface
// (-6 is 1/64 s) whatever the device counts; exposure_time is the same
// exposure as a time, in V4L2's units of 100 us (100 is 1/100 s).
enum class ControlUnit { Device, Log2Seconds, HundredMicroseconds };

// HundredMicroseconds units in one second.
inline constexpr long kExposureUnitsPerSecond = 10000;

// V4L2 control ids (linux/videodev2.h, v4l2-controls.h).
namespace v4l2cid {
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
}  // namespace v4l2cid

// Labels of a menu control's values, from value 0 up.
struct MenuLabels {
  const char* const* labels = nullptr;
  size_t count = 0;
};

struct ControlRow {
  uint32_t id;
  const char* name;  // lower case with underscores, as users spell it
  ControlSet set;
  long property;      // the property number on `set`
  uint32_t v4l2Id;    // the V4L2 control, 0 when none stands for it
  uint32_t v4l2Auto;  // its automatic-mode partner, 0 when none
  V4l2AutoKind v4l2AutoKind;
  bool originalWrite;     // the original setUVCControl writes it
  ModeSwitch modeSwitch;  // the original write's mode switch
  ControlUnit unit;
  MenuLabels menu;  // empty unless the values are choices
};

// Power-line frequency as UVC and V4L2 number its choices.
inline constexpr const char* kPowerLineLabels[] = {"disabled", "50 Hz", "60 Hz", "auto"};

namespace control_rows {
using CS = ControlSet;
using AK = V4l2AutoKind;
using MS = ModeSwitch;
using CU = ControlUnit;
namespace cid = v4l2cid;

// In id order: ids 0 to 13 are image controls with the same property
// number, ids 14 to 20 camera controls numbered from 0. Rows from id 21 are
// this system's own (kInterfaceControlCount): a provider answers them, the
// platform's camera-control interface never carries them.
inline constexpr ControlRow kRows[] = {
    // clang-format off
    //id name                        interface          no. V4L2 control                   auto partner            auto kind         orig.  orig. mode switch    unit             menu
    {0,  "brightness",               CS::VideoProcAmp,  0,  cid::kBrightness,              0,                      AK::None,         true,  MS::None,            CU::Device,      {}},
    {1,  "contrast",                 CS::VideoProcAmp,  1,  cid::kContrast,                0,                      AK::None,         true,  MS::None,            CU::Device,      {}},
    {2,  "hue",                      CS::VideoProcAmp,  2,  cid::kHue,                     cid::kHueAuto,          AK::Switch,       false, MS::None,            CU::Device,      {}},
    {3,  "saturation",               CS::VideoProcAmp,  3,  cid::kSaturation,              0,                      AK::None,         true,  MS::None,            CU::Device,      {}},
    {4,  "sharpness",                CS::VideoProcAmp,  4,  cid::kSharpness,               0,                      AK::None,         true,  MS::None,            CU::Device,      {}},
    {5,  "gamma",                    CS::VideoProcAmp,  5,  cid::kGamma,                   0,                      AK::None,         true,  MS::None,            CU::Device,      {}},
    {6,  "color_enable",             CS::VideoProcAmp,  6,  0,                             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {7,  "white_balance",            CS::VideoProcAmp,  7,  cid::kWhiteBalanceTemperature, cid::kAutoWhiteBalance, AK::Switch,       true,  MS::NonZeroIsAuto,   CU::Device,      {}},
    {8,  "backlight_compensation",   CS::VideoProcAmp,  8,  cid::kBacklightCompensation,   0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {9,  "gain",                     CS::VideoProcAmp,  9,  cid::kGain,                    cid::kAutogain,         AK::Switch,       true,  MS::None,            CU::Device,      {}},
    {10, "digital_multiplier",       CS::VideoProcAmp,  10, 0,                             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {11, "digital_multiplier_limit", CS::VideoProcAmp,  11, 0,                             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {12, "white_balance_component",  CS::VideoProcAmp,  12, 0,                             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {13, "power_line_frequency",     CS::VideoProcAmp,  13, cid::kPowerLineFrequency,      0,                      AK::None,         true,  MS::None,            CU::Device,      {kPowerLineLabels, 4}},
    {14, "pan",                      CS::CameraControl, 0,  cid::kPanAbsolute,             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {15, "tilt",                     CS::CameraControl, 1,  cid::kTiltAbsolute,            0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {16, "roll",                     CS::CameraControl, 2,  0,                             0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {17, "zoom",                     CS::CameraControl, 3,  cid::kZoomAbsolute,            0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {18, "exposure",                 CS::CameraControl, 4,  cid::kExposureAbsolute,        cid::kExposureAuto,     AK::ExposureMenu, true,  MS::NonZeroIsManual, CU::Log2Seconds, {}},
    {19, "iris",                     CS::CameraControl, 5,  cid::kIrisAbsolute,            0,                      AK::None,         false, MS::None,            CU::Device,      {}},
    {20, "focus",                    CS::CameraControl, 6,  cid::kFocusAbsolute,           cid::kFocusAuto,        AK::Switch,       false, MS::None,            CU::Device,      {}},
    {21, "exposure_time",            CS::CameraControl, 7,  cid::kExposureAbsolute,        cid::kExposureAuto,     AK::ExposureMenu, false, MS::None,            CU::HundredMicroseconds, {}},
    // clang-format on
};
}  // namespace control_rows

inline constexpr const auto& kControlTable = control_rows::kRows;

inline constexpr size_t kControlCount = sizeof kControlTable / sizeof kControlTable[0];

// The controls the two interfaces define (ids 0 to 20); a camera-control
// interface of the platform itself (Windows) offers no other.
inline constexpr uint32_t kInterfaceControlCount = 21;

// The row of control `id`, or null.
constexpr const ControlRow* findControl(uint32_t id) {
  return id < kControlCount ? &kControlTable[id] : nullptr;
}

// The row of a property, or null.
constexpr const ControlRow* findControl(ControlSet set, long property) {
  for (const ControlRow& row : kControlTable) {
    if (row.set == set && row.property == property) return &row;
  }
  return nullptr;
}

// The row named `name`, or null.
constexpr const ControlRow* findControl(std::string_view name) {
  for (const ControlRow& row : kControlTable) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

namespace control_table_checks {
// Ids are positions, and follow the interfaces' numbering: 0 to 13 image
// controls by property, 14 up camera controls from property 0.
constexpr bool idsFollowTheInterfaces() {
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlRow& row = kControlTable[i];
    const bool image = row.id <= 13;
    if (row.id != i) return false;
    if (row.set != (image ? ControlSet::VideoProcAmp : ControlSet::CameraControl)) return false;
    if (row.property != static_cast<long>(image ? row.id : row.id - 14)) return false;
    if ((row.v4l2Auto == 0) != (row.v4l2AutoKind == V4l2AutoKind::None)) return false;
    if (row.modeSwitch != ModeSwitch::None && !row.originalWrite) return false;
  }
  return true;
}
// The interfaces' 21 controls (ids 0 to 20) each have a row; a control added
// later takes the next id, a camera control as the read numbers them.
static_assert(kControlCount >= kInterfaceControlCount);
static_assert(idsFollowTheInterfaces());
}  // namespace control_table_checks

}  // namespace lumora::platform
