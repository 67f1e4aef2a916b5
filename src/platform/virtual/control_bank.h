// The controls of one virtual camera, answering like a device: what is not
// described does not exist, values are checked against range and step, and
// the mode is kept. One bank per plugged camera, shared by every open device
// of it, so values persist across opens as on real hardware. Created by the
// provider on the listing thread; read and written from the interpreter's
// thread while the reader's worker streams, so every call takes `mtx_`.
//
// A described exposure (log2 seconds) brings its time along, as a V4L2
// camera's does: exposure_time in units of 100 us, its range the log2
// range's times, one exposure behind both (writing either moves the other,
// the time to the nearest log2 step), unless the description gives
// exposure_time its own entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"
#include "platform/virtual/description.h"

namespace lumora::platform::vcam {

class ControlBank {
 public:
  explicit ControlBank(const std::vector<ControlDescription>& controls);
  ControlBank(const ControlBank&) = delete;
  ControlBank& operator=(const ControlBank&) = delete;

  HRESULT get(ControlSet set, long property, long* value, long* flags) const;
  HRESULT getRange(ControlSet set, long property, ControlRange* range) const;
  // `flags` is 1 (automatic) or 2 (manual). E_INVALIDARG for a value off the
  // range or step, for other flags, and for automatic on a control that
  // cannot be automatic; nothing changes then.
  HRESULT set(ControlSet set, long property, long value, long flags);

  // Advanced by every change of a value or mode: equal counts, same
  // controls. Any thread, no lock.
  uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // The control as it stands (value and mode); nothing when the camera
  // lacks it.
  std::optional<ControlDescription> find(ControlSet set, long property) const;

 private:
  using Key = std::pair<ControlSet, long>;
  // After `written` changed, its linked partner follows.
  void follow(const Key& written) REQUIRES(mtx_);

  mutable Mutex mtx_;
  std::map<Key, ControlDescription> controls_ GUARDED_BY(mtx_);
  std::atomic<uint64_t> changes_{0};
  bool timeFollowsLog2_ = false;  // exposure_time derived from exposure
};

}  // namespace lumora::platform::vcam
