/*
 * Keeps one camera's controls in a map keyed by interface and property, and checks a write in full
 * before it changes anything. When the description gives an exposure but no exposure time, the
 * constructor derives the time, and later writes run follow() so that both entries tell of one
 * exposure. One mutex covers lookup, write and follow-up, so no single read meets a half-done
 * write.
 */
#include "platform/virtual/control_bank.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/platform.h"

namespace lumora::platform::vcam {
namespace {

// The same bit values serve both control interfaces.
static_assert(long{VideoProcAmp_Flags_Auto} == long{CameraControl_Flags_Auto});
static_assert(long{VideoProcAmp_Flags_Manual} == long{CameraControl_Flags_Manual});
constexpr long kAuto = VideoProcAmp_Flags_Auto;
constexpr long kManual = VideoProcAmp_Flags_Manual;

// Only for names the control table has, since the row is used without a null check.
std::pair<ControlSet, long> keyOf(const char* name) {
  const ControlRow* row = findControl(name);
  return {row->set, row->property};
}

// 2^log2Seconds s in units of 100 us: at least one unit (the shortest time a
// device counts), at most what a control value holds.
long unitsOfLog2(long log2Seconds) {
  // The inner clamp makes the narrowing to int harmless. At 10000 units a second, -6 gives
  // 10000/64 = 156.25, so 156. A huge exponent yields infinity, which the next line brings down to
  // INT32_MAX.
  const double units = std::ldexp(static_cast<double>(kExposureUnitsPerSecond),
                                  static_cast<int>(std::clamp(log2Seconds, -2000L, 2000L)));
  return static_cast<long>(std::clamp(std::round(units), 1.0, static_cast<double>(INT32_MAX)));
}

// The whole log2 step nearest `units` (the boundary at the geometric
// midpoint), as V4L2 cameras are read.
long log2OfUnits(long units) {
  // At least one unit, because log2 has no finite value at 0. 156 units are 0.0156 s, whose log2
  // is about -6.002, so -6.
  const double seconds =
      static_cast<double>(std::max(units, 1L)) / static_cast<double>(kExposureUnitsPerSecond);
  return static_cast<long>(std::lround(std::log2(seconds)));
}

}  // namespace

ControlBank::ControlBank(const std::vector<ControlDescription>& controls) {
  MutexLock lock(mtx_);
  for (const ControlDescription& control : controls) {
    controls_[{control.set, control.property}] = control;
  }
  const auto log2 = controls_.find(keyOf("exposure"));
  const Key time = keyOf("exposure_time");
  // A described time stands on its own and is not linked, even beside an exposure.
  if (log2 == controls_.end() || controls_.count(time) != 0) return;
  const ControlDescription& e = log2->second;
  // Starting from a copy gives the time the exposure's mode and its ability to be automatic.
  ControlDescription t = e;
  t.set = time.first;
  t.property = time.second;
  t.range.min = unitsOfLog2(e.range.min);
  t.range.max = unitsOfLog2(e.range.max);
  t.range.step = 1;
  t.range.defaultValue = unitsOfLog2(e.range.defaultValue);
  t.value = unitsOfLog2(e.value);
  controls_[time] = t;
  timeFollowsLog2_ = true;
}

void ControlBank::follow(const Key& written) {
  if (!timeFollowsLog2_) return;
  const Key log2Key = keyOf("exposure");
  const Key timeKey = keyOf("exposure_time");
  if (written != log2Key && written != timeKey) return;
  ControlDescription& log2 = controls_.at(log2Key);
  ControlDescription& time = controls_.at(timeKey);
  if (written == log2Key) {
    time.value = std::clamp(unitsOfLog2(log2.value), time.range.min, time.range.max);
    time.automatic = log2.automatic;
  } else {
    // The log2 range's steps are 1 apart from its minimum, so the nearest
    // step inside it is the clamped whole number.
    log2.value = std::clamp(log2OfUnits(time.value), log2.range.min, log2.range.max);
    // The clamp makes the difference non-negative, so the division rounds down to a step. With
    // minimum -11 and step 2, -6 becomes -11 + 5/2*2 = -7.
    log2.value = log2.range.min + (log2.value - log2.range.min) / log2.range.step * log2.range.step;
    log2.automatic = time.automatic;
  }
}

HRESULT ControlBank::get(ControlSet set, long property, long* value, long* flags) const {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  MutexLock lock(mtx_);
  const auto it = controls_.find({set, property});
  if (it == controls_.end()) return kControlNotFound;
  *value = it->second.value;
  *flags = it->second.automatic ? kAuto : kManual;
  return S_OK;
}

HRESULT ControlBank::getRange(ControlSet set, long property, ControlRange* range) const {
  if (range == nullptr) return E_POINTER;
  MutexLock lock(mtx_);
  const auto it = controls_.find({set, property});
  if (it == controls_.end()) return kControlNotFound;
  const ControlDescription& c = it->second;
  *range = c.range;
  range->capsFlags = kManual | (c.autoCapable ? kAuto : 0);
  return S_OK;
}

HRESULT ControlBank::set(ControlSet set, long property, long value, long flags) {
  MutexLock lock(mtx_);
  const auto it = controls_.find({set, property});
  if (it == controls_.end()) return kControlNotFound;
  ControlDescription& c = it->second;
  // Exactly one mode must be given; both bits together are refused.
  if (flags != kAuto && flags != kManual) return E_INVALIDARG;
  if (flags == kAuto && !c.autoCapable) return E_INVALIDARG;
  if (!c.range.holds(value)) return E_INVALIDARG;
  c.value = value;
  c.automatic = flags == kAuto;
  follow({set, property});
  // Raised after both linked entries are updated; the release pairs with the acquire in changes().
  // An accepted write counts even if it repeats the present value.
  changes_.fetch_add(1, std::memory_order_release);
  return S_OK;
}

std::optional<ControlDescription> ControlBank::find(ControlSet set, long property) const {
  MutexLock lock(mtx_);
  const auto it = controls_.find({set, property});
  if (it == controls_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumora::platform::vcam
