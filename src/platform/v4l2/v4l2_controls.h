// The camera-control interfaces on V4L2 controls: each property maps to one
// control id (never a name), some with an automatic-mode partner, as the
// control codes (v4l2_control_codes.h) say for the shared table. Values are
// the device's own units, except exposure (log2 seconds, converted in
// v4l2_exposure.h).
//
// One V4l2Controls per open node keeps what the driver said of each control
// (range, step, default, flags, the exposure menu's automatic choice) from
// the first ask on, so that a read is one ioctl and a write one or two. The
// driver's V4L2_EVENT_CTRL keep it true (a range or flags changed, another
// program switched an automatic mode) for the automatic partners and the
// controls without one; after a mode change (forget()) it asks again about
// every control. A driver without those events is asked for a partner's
// mode at each write. Any thread: calls are
// serialised on the object's own lock (the driver serialises the ioctls).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "base/mutex.h"
#include "platform/com/com.h"
#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"
#include "platform/v4l2/v4l2_control_codes.h"

namespace lumora::platform::v4l2 {

// "Device not ready": the control exists but the driver marks it inactive
// for a reason other than its automatic mode.
constexpr HRESULT kControlInactive = MakeHresult(0x80070015u);

// What the driver said of one V4L2 control when first asked.
struct DriverControl {
  HRESULT status = S_OK;  // kControlNotFound when absent or disabled
  uint32_t id = 0;
  bool wide = false;      // a 64-bit control
  bool inactive = false;  // as the driver last flagged it
  ControlRange range;     // in the driver's units
  // For an automatic-mode partner: its values for manual and automatic.
  int64_t manualValue = 0;
  int64_t automaticValue = 1;
  // The driver sends this control's V4L2_EVENT_CTRL to us.
  bool watched = false;
  // A watched partner's value as last read or written here, kept up to date
  // by its events (other programs' writes); none when not known.
  std::optional<int64_t> current;
};

// How long an event may wait for the next look: long enough that the two
// calls of one read or write look once, far shorter than anything a person
// or another program does to a control.
inline constexpr std::chrono::milliseconds kEventLookInterval{2};

class V4l2Controls {
 public:
  V4l2Controls() = default;
  V4l2Controls(const V4l2Controls&) = delete;
  V4l2Controls& operator=(const V4l2Controls&) = delete;

  // The current value; flags 1 (automatic) when the partner is in automatic
  // mode, else 2 (manual). One VIDIOC_G_EXT_CTRLS for value and partner.
  HRESULT get(int fd, ControlSet set, long property, long* value, long* flags);
  // Range, step and default as the driver gave them; capsFlags 2, plus 1
  // when the control has an automatic partner the device offers. No ioctl
  // once the control is known.
  HRESULT getRange(int fd, ControlSet set, long property, ControlRange* range);
  // flags 2 writes `value`, switching the partner to manual first in a call
  // of its own (UVC cameras refuse a value while its automatic mode owns it);
  // a value that then fails puts the partner back to automatic. flags 1
  // switches the partner to automatic and leaves the value to the device. A
  // value off the range or step is refused with E_INVALIDARG before the
  // device is asked. The partner's mode and the current value come from a
  // get() of the same control made just before (the mode switch's
  // read-back), else the partner is read; a value equal to that read is not
  // written again (for exposure the device keeps its own value, which the
  // round trip through log2 seconds would move).
  HRESULT set(int fd, ControlSet set, long property, long value, long flags);
  // The device changed mode: ask the driver again about every control.
  void forget();

 private:
  // The driver's answer for `id`, asked once and kept; a partner of `kind`
  // learns its manual and automatic values with it. With `watch`, the
  // control's events are asked for.
  DriverControl& describe(int fd, uint32_t id, AutoKind kind, bool watch) REQUIRES(mtx_);

  // A control ready for use, with its partner where the device offers one.
  // The pointers stay valid until the next describe or takeEvents.
  struct Resolved {
    HRESULT status = S_OK;
    const ControlRow* row = nullptr;
    const ControlCodes* codes = nullptr;  // its V4L2 controls
    DriverControl* control = nullptr;
    DriverControl* partner = nullptr;  // null when none
  };
  Resolved resolve(int fd, ControlSet set, long property) REQUIRES(mtx_);
  // Takes in what changed since (V4L2_EVENT_CTRL: range, flags, a
  // partner's value), unless it looked less than kEventLookInterval ago.
  void takeEvents(int fd) REQUIRES(mtx_);

  // What get() last read: valid for the next set() of the same control only,
  // within kEventLookInterval and while no event says a value changed.
  struct LastRead {
    uint32_t id = 0;  // none when 0 (no V4L2 control has id 0)
    int64_t value = 0;
    bool partnerRead = false;
    bool automatic = false;  // the partner's mode, when read
    std::chrono::steady_clock::time_point at{};
  };

  Mutex mtx_;
  std::map<uint32_t, DriverControl> known_ GUARDED_BY(mtx_);
  // When takeEvents last looked for events.
  std::optional<std::chrono::steady_clock::time_point> lookedAt_ GUARDED_BY(mtx_);
  // Controls whose V4L2_EVENT_CTRL the node sends us; kept across forget().
  std::set<uint32_t> watched_ GUARDED_BY(mtx_);
  LastRead lastRead_ GUARDED_BY(mtx_);
};

}  // namespace lumora::platform::v4l2
