#include "platform/v4l2/v4l2_controls.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <vector>

#include "platform/enumeration/direct_show.h"
#include "platform/v4l2/v4l2_control_codes.h"
#include "platform/v4l2/v4l2_exposure.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::platform::v4l2 {
namespace {

// The codes name V4L2 controls by number, so that they build everywhere;
// these hold them to the kernel's header.
static_assert(cid::kBrightness == V4L2_CID_BRIGHTNESS);
static_assert(cid::kContrast == V4L2_CID_CONTRAST);
static_assert(cid::kSaturation == V4L2_CID_SATURATION);
static_assert(cid::kHue == V4L2_CID_HUE);
static_assert(cid::kAutoWhiteBalance == V4L2_CID_AUTO_WHITE_BALANCE);
static_assert(cid::kGamma == V4L2_CID_GAMMA);
static_assert(cid::kAutogain == V4L2_CID_AUTOGAIN);
static_assert(cid::kGain == V4L2_CID_GAIN);
static_assert(cid::kPowerLineFrequency == V4L2_CID_POWER_LINE_FREQUENCY);
static_assert(cid::kHueAuto == V4L2_CID_HUE_AUTO);
static_assert(cid::kWhiteBalanceTemperature == V4L2_CID_WHITE_BALANCE_TEMPERATURE);
static_assert(cid::kSharpness == V4L2_CID_SHARPNESS);
static_assert(cid::kBacklightCompensation == V4L2_CID_BACKLIGHT_COMPENSATION);
static_assert(cid::kExposureAuto == V4L2_CID_EXPOSURE_AUTO);
static_assert(cid::kExposureAbsolute == V4L2_CID_EXPOSURE_ABSOLUTE);
static_assert(cid::kPanAbsolute == V4L2_CID_PAN_ABSOLUTE);
static_assert(cid::kTiltAbsolute == V4L2_CID_TILT_ABSOLUTE);
static_assert(cid::kFocusAbsolute == V4L2_CID_FOCUS_ABSOLUTE);
static_assert(cid::kFocusAuto == V4L2_CID_FOCUS_AUTO);
static_assert(cid::kZoomAbsolute == V4L2_CID_ZOOM_ABSOLUTE);
static_assert(cid::kIrisAbsolute == V4L2_CID_IRIS_ABSOLUTE);

// A control of the table with the V4L2 control that stands for it.
struct BoundRow {
  const ControlRow* row = nullptr;
  const ControlCodes* codes = nullptr;
  explicit operator bool() const { return codes != nullptr; }
};

// The row of a property when a V4L2 control stands for it, else empty.
BoundRow boundRow(ControlSet set, long property) {
  const ControlRow* row = findControl(set, property);
  if (row == nullptr) return {};
  return {row, controlCodesFor(row->name)};
}

// What the driver says about one control, or why it cannot be used.
struct ControlInfo {
  HRESULT status = S_OK;
  v4l2_query_ext_ctrl query{};
};

ControlInfo queryControl(int fd, uint32_t id) {
  ControlInfo info;
  info.query.id = id;
  if (xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &info.query) != 0) {
    info.status = errno == EINVAL ? kControlNotFound : hresultFromErrno(errno);
  } else if (info.query.flags & V4L2_CTRL_FLAG_DISABLED) {
    info.status = kControlNotFound;
  }
  return info;
}

bool menuOffers(int fd, uint32_t id, uint32_t index) {
  v4l2_querymenu item{};
  item.id = id;
  item.index = index;
  return xioctl(fd, VIDIOC_QUERYMENU, &item) == 0;
}

// The partner's values for manual and automatic mode. Exposure's is a menu
// whose automatic choice depends on the device: aperture priority (what UVC
// cameras offer) or full auto; the others are booleans.
struct AutoValues {
  int64_t manual = 0;
  int64_t automatic = 1;
};

AutoValues autoValuesFor(int fd, const ControlCodes& codes) {
  if (codes.autoKind != AutoKind::ExposureMenu) return {};
  const int64_t automatic = menuOffers(fd, codes.automatic, V4L2_EXPOSURE_APERTURE_PRIORITY)
                                ? V4L2_EXPOSURE_APERTURE_PRIORITY
                                : V4L2_EXPOSURE_AUTO;
  return {V4L2_EXPOSURE_MANUAL, automatic};
}

bool isAutomatic(const ControlCodes& codes, int64_t value) {
  if (codes.autoKind == AutoKind::ExposureMenu) {
    return value == V4L2_EXPOSURE_AUTO || value == V4L2_EXPOSURE_APERTURE_PRIORITY;
  }
  return value != 0;
}

bool is64Bit(const v4l2_query_ext_ctrl& query) {
  return query.type == V4L2_CTRL_TYPE_INTEGER64;
}

HRESULT readValue(int fd, const v4l2_query_ext_ctrl& query, int64_t* value) {
  v4l2_ext_control control{};
  control.id = query.id;
  v4l2_ext_controls controls{};
  controls.which = V4L2_CTRL_WHICH_CUR_VAL;
  controls.count = 1;
  controls.controls = &control;
  if (xioctl(fd, VIDIOC_G_EXT_CTRLS, &controls) != 0) return hresultFromErrno(errno);
  *value = is64Bit(query) ? control.value64 : control.value;
  return S_OK;
}

v4l2_ext_control valueOf(const v4l2_query_ext_ctrl& query, int64_t value) {
  v4l2_ext_control control{};
  control.id = query.id;
  if (is64Bit(query)) {
    control.value64 = value;
  } else {
    control.value = static_cast<int32_t>(value);
  }
  return control;
}

// Writes `values` in one VIDIOC_S_EXT_CTRLS call.
HRESULT writeValues(int fd, std::vector<v4l2_ext_control> values) {
  v4l2_ext_controls controls{};
  controls.which = V4L2_CTRL_WHICH_CUR_VAL;
  controls.count = static_cast<uint32_t>(values.size());
  controls.controls = values.data();
  if (xioctl(fd, VIDIOC_S_EXT_CTRLS, &controls) != 0) return hresultFromErrno(errno);
  return S_OK;
}

// The partner of the control when the device offers it.
ControlInfo partnerOf(int fd, const ControlCodes& codes) {
  ControlInfo partner;
  partner.status = kControlNotFound;
  if (codes.automatic != 0) partner = queryControl(fd, codes.automatic);
  return partner;
}

// The control, usable for reading: inactive only because its partner runs it
// automatically is fine; inactive for any other reason is not.
struct Resolved {
  HRESULT status = S_OK;
  const ControlRow* row = nullptr;
  ControlInfo control;
  ControlInfo partner;
  bool automatic = false;
};

Resolved resolve(int fd, ControlSet set, long property) {
  Resolved r;
  const BoundRow bound = boundRow(set, property);
  if (!bound) {
    r.status = kControlNotFound;
    return r;
  }
  r.row = bound.row;
  r.control = queryControl(fd, bound.codes->id);
  if (FAILED(r.control.status)) {
    r.status = r.control.status;
    return r;
  }
  r.partner = partnerOf(fd, *bound.codes);
  if (SUCCEEDED(r.partner.status)) {
    int64_t mode = 0;
    r.status = readValue(fd, r.partner.query, &mode);
    if (FAILED(r.status)) return r;
    r.automatic = isAutomatic(*bound.codes, mode);
  }
  if ((r.control.query.flags & V4L2_CTRL_FLAG_INACTIVE) && !r.automatic) {
    r.status = kControlInactive;
  }
  return r;
}

long toLong(int64_t value) {
  return static_cast<long>(value);
}

// Exposure in log2 seconds is the one control whose units differ between the
// two sides (v4l2_exposure.h); exposure_time is the device's own 100 us.
bool inLog2Seconds(const ControlRow& row) {
  return row.unit == ControlUnit::Log2Seconds;
}

ValueRange deviceRange(const v4l2_query_ext_ctrl& query) {
  return {query.minimum, query.maximum, static_cast<int64_t>(query.step), query.default_value};
}

// The control's range, step and default as callers see them.
ValueRange callerRange(const ControlRow& row, const v4l2_query_ext_ctrl& query) {
  return inLog2Seconds(row) ? exposureRangeToLog2(deviceRange(query)) : deviceRange(query);
}

int64_t toCaller(const ControlRow& row, const v4l2_query_ext_ctrl& query, int64_t value) {
  return inLog2Seconds(row) ? exposureToLog2(value, deviceRange(query)) : value;
}

int64_t toDevice(const ControlRow& row, const v4l2_query_ext_ctrl& query, int64_t value) {
  return inLog2Seconds(row) ? exposureFromLog2(value, deviceRange(query)) : value;
}

}  // namespace

HRESULT getControl(int fd, ControlSet set, long property, long* value, long* flags) {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  const Resolved r = resolve(fd, set, property);
  if (FAILED(r.status)) return r.status;
  int64_t current = 0;
  const HRESULT hr = readValue(fd, r.control.query, &current);
  if (FAILED(hr)) return hr;
  *value = toLong(toCaller(*r.row, r.control.query, current));
  *flags = r.automatic ? VideoProcAmp_Flags_Auto : VideoProcAmp_Flags_Manual;
  return S_OK;
}

HRESULT getControlRange(int fd, ControlSet set, long property, ControlRange* range) {
  if (range == nullptr) return E_POINTER;
  const Resolved r = resolve(fd, set, property);
  if (FAILED(r.status)) return r.status;
  const ValueRange caller = callerRange(*r.row, r.control.query);
  range->min = toLong(caller.min);
  range->max = toLong(caller.max);
  range->step = toLong(caller.step);
  range->defaultValue = toLong(caller.defaultValue);
  range->capsFlags =
      VideoProcAmp_Flags_Manual | (SUCCEEDED(r.partner.status) ? VideoProcAmp_Flags_Auto : 0);
  return S_OK;
}

HRESULT setControl(int fd, ControlSet set, long property, long value, long flags) {
  if (flags != VideoProcAmp_Flags_Auto && flags != VideoProcAmp_Flags_Manual) return E_INVALIDARG;
  const BoundRow bound = boundRow(set, property);
  if (!bound) return kControlNotFound;
  const ControlRow* row = bound.row;
  const ControlInfo control = queryControl(fd, bound.codes->id);
  if (FAILED(control.status)) return control.status;
  const ControlInfo partner = partnerOf(fd, *bound.codes);
  const AutoValues modes =
      SUCCEEDED(partner.status) ? autoValuesFor(fd, *bound.codes) : AutoValues{};

  if (flags == VideoProcAmp_Flags_Auto) {
    if (FAILED(partner.status)) return E_INVALIDARG;
    return writeValues(fd, {valueOf(partner.query, modes.automatic)});
  }

  const v4l2_query_ext_ctrl& q = control.query;
  const ValueRange caller = callerRange(*row, q);
  const bool stepped =
      caller.step > 0 && (static_cast<int64_t>(value) - caller.min) % caller.step != 0;
  if (value < caller.min || value > caller.max || stepped) return E_INVALIDARG;

  // The partner goes to manual in a call of its own, before the value: UVC
  // cameras refuse a value their automatic mode owns, and uvcvideo sends a
  // unit's controls in the unit's order, not the request's (white balance
  // temperature before its automatic switch, focus before autofocus).
  bool switched = false;
  if (SUCCEEDED(partner.status)) {
    int64_t mode = 0;
    const HRESULT hr = readValue(fd, partner.query, &mode);
    if (FAILED(hr)) return hr;
    if (isAutomatic(*bound.codes, mode)) {
      const HRESULT manual = writeValues(fd, {valueOf(partner.query, modes.manual)});
      if (FAILED(manual)) return manual;
      switched = true;
    }
  } else if (q.flags & V4L2_CTRL_FLAG_INACTIVE) {
    return kControlInactive;
  }
  // Asked for the value it already has (a switch to manual keeping the
  // value): nothing to write. For exposure the device keeps its own value,
  // which the round trip through log2 seconds would move.
  int64_t current = 0;
  if (SUCCEEDED(readValue(fd, q, &current)) && toCaller(*row, q, current) == value) return S_OK;
  const HRESULT hr = writeValues(fd, {valueOf(q, toDevice(*row, q, value))});
  if (FAILED(hr) && switched) writeValues(fd, {valueOf(partner.query, modes.automatic)});
  return hr;
}

}  // namespace lumora::platform::v4l2
