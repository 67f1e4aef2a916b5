#include "platform/virtual/control_bank.h"

#include "platform/enumeration/direct_show.h"

namespace lumora::platform::vcam {
namespace {

// The same bit values serve both control interfaces.
static_assert(VideoProcAmp_Flags_Auto == CameraControl_Flags_Auto);
static_assert(VideoProcAmp_Flags_Manual == CameraControl_Flags_Manual);
constexpr long kAuto = VideoProcAmp_Flags_Auto;
constexpr long kManual = VideoProcAmp_Flags_Manual;

}  // namespace

ControlBank::ControlBank(const std::vector<ControlDescription>& controls) {
  for (const ControlDescription& control : controls) {
    controls_[{control.set, control.property}] = control;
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
  range->min = c.min;
  range->max = c.max;
  range->step = c.step;
  range->defaultValue = c.defaultValue;
  range->capsFlags = kManual | (c.autoCapable ? kAuto : 0);
  return S_OK;
}

HRESULT ControlBank::set(ControlSet set, long property, long value, long flags) {
  MutexLock lock(mtx_);
  const auto it = controls_.find({set, property});
  if (it == controls_.end()) return kControlNotFound;
  ControlDescription& c = it->second;
  if (flags != kAuto && flags != kManual) return E_INVALIDARG;
  if (flags == kAuto && !c.autoCapable) return E_INVALIDARG;
  if (value < c.min || value > c.max || (value - c.min) % c.step != 0) return E_INVALIDARG;
  c.value = value;
  c.automatic = flags == kAuto;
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
