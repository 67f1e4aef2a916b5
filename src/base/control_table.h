// Every camera control the system knows, one row each: its id, its name, the
// control interface and property that carry it, whether the original
// setUVCControl writes it and how that write's mode switch reads its value,
// and what its values mean. Discovery, the providers, the module and the kit
// read this table; a provider says which of its own controls stands for a
// row by the row's name, in its own folder (platform/v4l2/v4l2_control_codes.h),
// so the table carries no provider's columns. Adding a control is one row
// (plus a test row, and a line in each provider that offers it).
//
// Plain constants, no state: any thread; includes nothing of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora {

// The two control interfaces of a video capture source.
enum class ControlSet { VideoProcAmp, CameraControl };

// How the original setUVCControl's mode switch reads its value argument.
enum class ModeSwitch {
  None,             // the original write switches no mode of this control
  NonZeroIsAuto,    // value != 0 -> automatic, 0 -> manual
  NonZeroIsManual,  // value != 0 -> manual, 0 -> automatic
};

// What a value counts. Exposure is in log2 seconds on the control interface
// (-6 is 1/64 s) whatever the device counts; exposure_time is the same
// exposure as a time, in V4L2's units of 100 us (100 is 1/100 s).
enum class ControlUnit { Device, Log2Seconds, HundredMicroseconds };

// HundredMicroseconds units in one second.
inline constexpr long kExposureUnitsPerSecond = 10000;

// Labels of a menu control's values, from value 0 up.
struct MenuLabels {
  const char* const* labels = nullptr;
  size_t count = 0;
};

struct ControlRow {
  uint32_t id;
  const char* name;  // lower case with underscores, as users spell it
  ControlSet set;
  long property;          // the property number on `set`
  bool originalWrite;     // the original setUVCControl writes it
  ModeSwitch modeSwitch;  // the original write's mode switch
  ControlUnit unit;
  MenuLabels menu;  // empty unless the values are choices
};

// Power-line frequency as UVC and V4L2 number its choices.
inline constexpr const char* kPowerLineLabels[] = {"disabled", "50 Hz", "60 Hz", "auto"};

namespace control_rows {
using CS = ControlSet;
using MS = ModeSwitch;
using CU = ControlUnit;

// In id order. Ids 0 to 20 are the two interfaces' controls: 0 to 13
// image controls (VideoProcAmp) with the same property number, 14 to 20
// camera controls (CameraControl) numbered from 0. Rows from id 21
// (kInterfaceControlCount) are this system's own, of either interface: a
// provider answers them, the platform's own interfaces never carry them.
// Each takes the next id and the next property of its interface (image
// controls from 14, camera controls from 7), so that adding one moves no
// id or property that programs already use.
inline constexpr ControlRow kRows[] = {
    // clang-format off
    //id name                        interface          no. orig.  orig. mode switch    unit                     menu
    {0,  "brightness",               CS::VideoProcAmp,  0,  true,  MS::None,            CU::Device,              {}},
    {1,  "contrast",                 CS::VideoProcAmp,  1,  true,  MS::None,            CU::Device,              {}},
    {2,  "hue",                      CS::VideoProcAmp,  2,  false, MS::None,            CU::Device,              {}},
    {3,  "saturation",               CS::VideoProcAmp,  3,  true,  MS::None,            CU::Device,              {}},
    {4,  "sharpness",                CS::VideoProcAmp,  4,  true,  MS::None,            CU::Device,              {}},
    {5,  "gamma",                    CS::VideoProcAmp,  5,  true,  MS::None,            CU::Device,              {}},
    {6,  "color_enable",             CS::VideoProcAmp,  6,  false, MS::None,            CU::Device,              {}},
    {7,  "white_balance",            CS::VideoProcAmp,  7,  true,  MS::NonZeroIsAuto,   CU::Device,              {}},
    {8,  "backlight_compensation",   CS::VideoProcAmp,  8,  false, MS::None,            CU::Device,              {}},
    {9,  "gain",                     CS::VideoProcAmp,  9,  true,  MS::None,            CU::Device,              {}},
    {10, "digital_multiplier",       CS::VideoProcAmp,  10, false, MS::None,            CU::Device,              {}},
    {11, "digital_multiplier_limit", CS::VideoProcAmp,  11, false, MS::None,            CU::Device,              {}},
    {12, "white_balance_component",  CS::VideoProcAmp,  12, false, MS::None,            CU::Device,              {}},
    {13, "power_line_frequency",     CS::VideoProcAmp,  13, true,  MS::None,            CU::Device,              {kPowerLineLabels, 4}},
    {14, "pan",                      CS::CameraControl, 0,  false, MS::None,            CU::Device,              {}},
    {15, "tilt",                     CS::CameraControl, 1,  false, MS::None,            CU::Device,              {}},
    {16, "roll",                     CS::CameraControl, 2,  false, MS::None,            CU::Device,              {}},
    {17, "zoom",                     CS::CameraControl, 3,  false, MS::None,            CU::Device,              {}},
    {18, "exposure",                 CS::CameraControl, 4,  true,  MS::NonZeroIsManual, CU::Log2Seconds,         {}},
    {19, "iris",                     CS::CameraControl, 5,  false, MS::None,            CU::Device,              {}},
    {20, "focus",                    CS::CameraControl, 6,  false, MS::None,            CU::Device,              {}},
    {21, "exposure_time",            CS::CameraControl, 7,  false, MS::None,            CU::HundredMicroseconds, {}},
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
// Ids are positions and follow the layout above: the interfaces' controls
// by their numbers, then the system's own, each on the next property of its
// interface.
constexpr bool idsFollowTheInterfaces(const ControlRow* rows, size_t count) {
  long nextProperty[2] = {14, 7};  // after each interface's own controls
  for (size_t i = 0; i < count; ++i) {
    const ControlRow& row = rows[i];
    if (row.id != i) return false;
    if (row.modeSwitch != ModeSwitch::None && !row.originalWrite) return false;
    if (row.id < kInterfaceControlCount) {
      const bool image = row.id <= 13;
      if (row.set != (image ? ControlSet::VideoProcAmp : ControlSet::CameraControl)) return false;
      if (row.property != static_cast<long>(image ? row.id : row.id - 14)) return false;
      continue;
    }
    long& next = nextProperty[row.set == ControlSet::VideoProcAmp ? 0 : 1];
    if (row.property != next) return false;
    ++next;
  }
  return count >= kInterfaceControlCount;
}
static_assert(idsFollowTheInterfaces(kControlTable, kControlCount));
}  // namespace control_table_checks

}  // namespace lumora
