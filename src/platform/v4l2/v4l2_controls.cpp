#include "platform/v4l2/v4l2_controls.h"

#include <linux/videodev2.h>

#include <poll.h>

#include <cerrno>
#include <utility>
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

// The row of a property when a V4L2 control stands for it, else null.
const ControlRow* boundRow(ControlSet set, long property, const ControlCodes** codes) {
  const ControlRow* row = findControl(set, property);
  *codes = row != nullptr ? controlCodesFor(row->name) : nullptr;
  return *codes != nullptr ? row : nullptr;
}

DriverControl queryControl(int fd, uint32_t id) {
  DriverControl control;
  control.id = id;
  v4l2_query_ext_ctrl query{};
  query.id = id;
  if (xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query) != 0) {
    control.status = errno == EINVAL ? kControlNotFound : hresultFromErrno(errno);
    return control;
  }
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) control.status = kControlNotFound;
  control.wide = query.type == V4L2_CTRL_TYPE_INTEGER64;
  control.inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
  control.range = {static_cast<long>(query.minimum), static_cast<long>(query.maximum),
                   static_cast<long>(query.step), static_cast<long>(query.default_value)};
  return control;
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
void learnAutoValues(int fd, AutoKind kind, DriverControl& partner) {
  if (kind != AutoKind::ExposureMenu) return;
  partner.manualValue = V4L2_EXPOSURE_MANUAL;
  partner.automaticValue = menuOffers(fd, partner.id, V4L2_EXPOSURE_APERTURE_PRIORITY)
                               ? V4L2_EXPOSURE_APERTURE_PRIORITY
                               : V4L2_EXPOSURE_AUTO;
}

bool isAutomatic(const ControlCodes& codes, int64_t value) {
  if (codes.autoKind == AutoKind::ExposureMenu) {
    return value == V4L2_EXPOSURE_AUTO || value == V4L2_EXPOSURE_APERTURE_PRIORITY;
  }
  return value != 0;
}

int64_t valueIn(const DriverControl& control, const v4l2_ext_control& answer) {
  return control.wide ? answer.value64 : answer.value;
}

v4l2_ext_control valueOf(const DriverControl& control, int64_t value) {
  v4l2_ext_control answer{};
  answer.id = control.id;
  if (control.wide) {
    answer.value64 = value;
  } else {
    answer.value = static_cast<int32_t>(value);
  }
  return answer;
}

// Reads `count` controls in one VIDIOC_G_EXT_CTRLS call.
HRESULT readValues(int fd, v4l2_ext_control* values, uint32_t count) {
  v4l2_ext_controls controls{};
  controls.which = V4L2_CTRL_WHICH_CUR_VAL;
  controls.count = count;
  controls.controls = values;
  if (xioctl(fd, VIDIOC_G_EXT_CTRLS, &controls) != 0) return hresultFromErrno(errno);
  return S_OK;
}

// Writes one control in one VIDIOC_S_EXT_CTRLS call.
HRESULT writeValue(int fd, const DriverControl& control, int64_t value) {
  v4l2_ext_control answer = valueOf(control, value);
  v4l2_ext_controls controls{};
  controls.which = V4L2_CTRL_WHICH_CUR_VAL;
  controls.count = 1;
  controls.controls = &answer;
  if (xioctl(fd, VIDIOC_S_EXT_CTRLS, &controls) != 0) return hresultFromErrno(errno);
  return S_OK;
}

// Writes a partner's mode and keeps it known when the write is certain.
HRESULT writePartner(int fd, DriverControl& partner, int64_t mode) {
  const HRESULT hr = writeValue(fd, partner, mode);
  if (SUCCEEDED(hr) && partner.watched) {
    partner.current = mode;
  } else {
    partner.current.reset();
  }
  return hr;
}

long toLong(int64_t value) {
  return static_cast<long>(value);
}

// Exposure in log2 seconds is the one control whose units differ between the
// two sides (v4l2_exposure.h); exposure_time is the device's own 100 us.
bool inLog2Seconds(const ControlRow& row) {
  return row.unit == ControlUnit::Log2Seconds;
}

// The control's range, step and default as callers see them.
ControlRange callerRange(const ControlRow& row, const DriverControl& control) {
  return inLog2Seconds(row) ? exposureRangeToLog2(control.range) : control.range;
}

int64_t toCaller(const ControlRow& row, const DriverControl& control, int64_t value) {
  return inLog2Seconds(row) ? exposureToLog2(value, control.range) : value;
}

int64_t toDevice(const ControlRow& row, const DriverControl& control, int64_t value) {
  return inLog2Seconds(row) ? exposureFromLog2(value, control.range) : value;
}

}  // namespace

DriverControl& V4l2Controls::describe(int fd, uint32_t id, AutoKind kind, bool watch) {
  const auto known = known_.find(id);
  if (known != known_.end()) return known->second;
  DriverControl control = queryControl(fd, id);
  if (watch && SUCCEEDED(control.status) && watched_.count(id) == 0) {
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_CTRL;
    subscription.id = id;
    if (xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0) watched_.insert(id);
  }
  control.watched = watched_.count(id) != 0;
  if (SUCCEEDED(control.status)) learnAutoValues(fd, kind, control);
  return known_.emplace(id, control).first->second;
}

void V4l2Controls::takeEvents(int fd) {
  if (watched_.empty()) return;
  // One look per call pair (a read's Get and GetRange, a write's GetRange
  // and Set come within microseconds): a poll costs as much as the ioctl.
  const auto now = std::chrono::steady_clock::now();
  if (lookedAt_ && now - *lookedAt_ < kEventLookInterval) return;
  lookedAt_ = now;
  pollfd pending{fd, POLLPRI, 0};
  if (::poll(&pending, 1, 0) != 1 || (pending.revents & POLLPRI) == 0) return;
  v4l2_event event{};
  while (xioctl(fd, VIDIOC_DQEVENT, &event) == 0) {
    const auto known = known_.find(event.id);
    if (event.type == V4L2_EVENT_CTRL && known != known_.end()) {
      DriverControl& control = known->second;
      const v4l2_event_ctrl& change = event.u.ctrl;
      if (change.changes & V4L2_EVENT_CTRL_CH_VALUE) {
        control.current = control.wide ? change.value64 : change.value;
        lastRead_ = {};
      }
      if (change.changes & (V4L2_EVENT_CTRL_CH_RANGE | V4L2_EVENT_CTRL_CH_FLAGS)) {
        // The event holds a 32-bit range: a 64-bit control is asked again.
        if (control.wide || (change.flags & V4L2_CTRL_FLAG_DISABLED)) {
          known_.erase(known);
        } else {
          control.inactive = (change.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
          control.range = {change.minimum, change.maximum, change.step, change.default_value};
        }
      }
    }
    if (event.pending == 0) break;
  }
}

void V4l2Controls::forget() {
  MutexLock lock(mtx_);
  known_.clear();
  lookedAt_.reset();
  lastRead_ = {};
}

V4l2Controls::Resolved V4l2Controls::resolve(int fd, ControlSet set, long property) {
  takeEvents(fd);
  Resolved r;
  r.row = boundRow(set, property, &r.codes);
  if (r.row == nullptr) {
    r.status = kControlNotFound;
    return r;
  }
  // A control with an automatic partner is not watched: each switch of the
  // partner changes its flags, and the event of that would cost the next
  // call an ioctl. Its range is asked again after a mode change, which is
  // when drivers change ranges.
  r.control = &describe(fd, r.codes->id, AutoKind::None, r.codes->automatic == 0);
  r.status = r.control->status;
  if (FAILED(r.status)) return r;
  if (r.codes->automatic != 0) {
    DriverControl& partner = describe(fd, r.codes->automatic, r.codes->autoKind, true);
    if (SUCCEEDED(partner.status)) r.partner = &partner;
  }
  // A control with a partner is inactive while the partner runs it, which
  // its mode says; without one, the driver's flag is all there is.
  if (r.partner == nullptr && r.control->inactive) r.status = kControlInactive;
  return r;
}

HRESULT V4l2Controls::get(int fd, ControlSet set, long property, long* value, long* flags) {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  MutexLock lock(mtx_);
  lastRead_ = {};
  const Resolved r = resolve(fd, set, property);
  if (FAILED(r.status)) return r.status;
  v4l2_ext_control answers[2] = {valueOf(*r.control, 0)};
  if (r.partner != nullptr) answers[1] = valueOf(*r.partner, 0);
  const HRESULT hr = readValues(fd, answers, r.partner != nullptr ? 2 : 1);
  if (FAILED(hr)) return hr;
  LastRead read{r.control->id, valueIn(*r.control, answers[0]), r.partner != nullptr, false,
                std::chrono::steady_clock::now()};
  if (read.partnerRead) {
    const int64_t mode = valueIn(*r.partner, answers[1]);
    if (r.partner->watched) r.partner->current = mode;
    read.automatic = isAutomatic(*r.codes, mode);
  }
  *value = toLong(toCaller(*r.row, *r.control, read.value));
  *flags = read.automatic ? VideoProcAmp_Flags_Auto : VideoProcAmp_Flags_Manual;
  lastRead_ = read;
  return S_OK;
}

HRESULT V4l2Controls::getRange(int fd, ControlSet set, long property, ControlRange* range) {
  if (range == nullptr) return E_POINTER;
  MutexLock lock(mtx_);
  // The range read of a read: the value read just before stays usable.
  const Resolved r = resolve(fd, set, property);
  if (FAILED(r.status)) return r.status;
  *range = callerRange(*r.row, *r.control);
  range->capsFlags = VideoProcAmp_Flags_Manual | (r.partner ? VideoProcAmp_Flags_Auto : 0);
  return S_OK;
}

HRESULT V4l2Controls::set(int fd, ControlSet set, long property, long value, long flags) {
  MutexLock lock(mtx_);
  if (flags != VideoProcAmp_Flags_Auto && flags != VideoProcAmp_Flags_Manual) {
    lastRead_ = {};
    return E_INVALIDARG;
  }
  const Resolved r = resolve(fd, set, property);  // an event of a change drops lastRead_
  const LastRead before = std::exchange(lastRead_, LastRead{});
  // An inactive control whose partner is missing can still be switched to
  // automatic below (and refused there); any other failure ends here.
  if (FAILED(r.status) && r.status != kControlInactive) return r.status;
  // Only the read of the same call pair counts: an older one may be stale,
  // changed by another program or by the camera itself.
  const bool justRead = before.id == r.control->id &&
                        std::chrono::steady_clock::now() - before.at < kEventLookInterval;

  if (flags == VideoProcAmp_Flags_Auto) {
    if (r.partner == nullptr) return E_INVALIDARG;
    return writePartner(fd, *r.partner, r.partner->automaticValue);
  }
  if (!callerRange(*r.row, *r.control).holds(value)) return E_INVALIDARG;
  if (FAILED(r.status)) return r.status;

  // The partner goes to manual in a call of its own, before the value: UVC
  // cameras refuse a value their automatic mode owns, and uvcvideo sends a
  // unit's controls in the unit's order, not the request's (white balance
  // temperature before its automatic switch, focus before autofocus).
  bool switched = false;
  if (r.partner != nullptr) {
    std::optional<int64_t> mode = r.partner->current;
    if (justRead && before.partnerRead)
      mode = before.automatic ? r.partner->automaticValue : r.partner->manualValue;
    if (!mode) {
      v4l2_ext_control answer = valueOf(*r.partner, 0);
      const HRESULT hr = readValues(fd, &answer, 1);
      if (FAILED(hr)) return hr;
      mode = valueIn(*r.partner, answer);
      if (r.partner->watched) r.partner->current = mode;
    }
    if (isAutomatic(*r.codes, *mode)) {
      const HRESULT manual = writePartner(fd, *r.partner, r.partner->manualValue);
      if (FAILED(manual)) return manual;
      switched = true;
    }
  }
  // Asked for the value it was just read at (a switch to manual keeping the
  // value): nothing to write. For exposure the device keeps its own value,
  // which the round trip through log2 seconds would move.
  if (justRead && toCaller(*r.row, *r.control, before.value) == value) return S_OK;
  const HRESULT hr = writeValue(fd, *r.control, toDevice(*r.row, *r.control, value));
  if (FAILED(hr) && switched) writePartner(fd, *r.partner, r.partner->automaticValue);
  return hr;
}

}  // namespace lumora::platform::v4l2
