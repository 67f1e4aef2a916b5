// The added control access: every control of the table, read and written
// with the reason of a failure, on interfaces asked for afresh each call.
#include "discovery/uvc_properties.h"

namespace {

using lumora::ControlRow;
using lumora::ControlSet;

constexpr long kFlagsAuto = VideoProcAmp_Flags_Auto;
constexpr long kFlagsManual = VideoProcAmp_Flags_Manual;

// What a driver answers for a property or a property set it does not offer.
constexpr HRESULT kPropertyNotOffered = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT kPropertySetNotOffered = static_cast<HRESULT>(0x80070492u);

bool notOffered(HRESULT hr) {
  return hr == kPropertyNotOffered || hr == kPropertySetNotOffered || hr == E_NOINTERFACE;
}

ControlOutcome failed(ControlAccess access, HRESULT status = S_OK) {
  ControlOutcome outcome;
  outcome.access = access;
  outcome.status = status;
  return outcome;
}

// Both interfaces answer Get, GetRange and Set alike.
template <typename Interface>
ControlOutcome readWith(Interface& controls, long property) {
  ControlOutcome outcome;
  ControlState& s = outcome.state;
  long flags = kFlagsManual;
  long capsFlags = 0;
  HRESULT hr = controls.Get(property, &s.value, &flags);
  if (SUCCEEDED(hr))
    hr = controls.GetRange(property, &s.min, &s.max, &s.step, &s.defaultValue, &capsFlags);
  if (FAILED(hr))
    return failed(notOffered(hr) ? ControlAccess::NotOffered : ControlAccess::Refused, hr);
  s.automatic = (flags & kFlagsAuto) != 0;
  s.autoCapable = (capsFlags & kFlagsAuto) != 0;
  return outcome;
}

bool onRangeAndStep(const ControlState& s, long value) {
  if (value < s.min || value > s.max) return false;
  return s.step <= 1 || (static_cast<long long>(value) - s.min) % s.step == 0;
}

template <typename Interface>
ControlOutcome writeWith(Interface& controls, long property, std::optional<long> value,
                         std::optional<bool> automatic) {
  ControlOutcome outcome = readWith(controls, property);
  if (outcome.access != ControlAccess::Done) return outcome;
  const ControlState& s = outcome.state;
  const bool toAuto = automatic.value_or(false);
  if (value && (toAuto || !onRangeAndStep(s, *value))) {
    outcome.access = ControlAccess::OutOfRange;
    return outcome;
  }
  if (toAuto && !s.autoCapable) {
    outcome.access = ControlAccess::NoAutoMode;
    return outcome;
  }
  if (!value && !automatic) return outcome;  // nothing asked
  // A mode switch keeps the value the control has.
  const HRESULT hr =
      controls.Set(property, value.value_or(s.value), toAuto ? kFlagsAuto : kFlagsManual);
  if (FAILED(hr)) {
    outcome.access = ControlAccess::Refused;
    outcome.status = hr;
  }
  return outcome;
}

}  // namespace

template <typename Access>
ControlOutcome UvcControls::withInterfaceOf(uint32_t id, Access access) {
  const ControlRow* row = lumora::findControl(id);
  if (row == nullptr) return failed(ControlAccess::UnknownId);
  if (!m_controlSource) return failed(ControlAccess::NoCamera);
  if (!kInterfacesCarryOwnControls && row->id >= lumora::kInterfaceControlCount) {
    return failed(ControlAccess::NotOffered, E_NOINTERFACE);
  }
  try {
    if (row->set == ControlSet::VideoProcAmp) {
      ComPtr<IAMVideoProcAmp> videoProcAmp;
      const HRESULT hr =
          m_controlSource->QueryInterface(IID_IAMVideoProcAmp, videoProcAmp.putVoid());
      if (FAILED(hr) || !videoProcAmp)
        return failed(ControlAccess::NotOffered, FAILED(hr) ? hr : E_NOINTERFACE);
      return access(*videoProcAmp, row->property);
    }
    ComPtr<IAMCameraControl> cameraControl;
    const HRESULT hr =
        m_controlSource->QueryInterface(IID_IAMCameraControl, cameraControl.putVoid());
    if (FAILED(hr) || !cameraControl)
      return failed(ControlAccess::NotOffered, FAILED(hr) ? hr : E_NOINTERFACE);
    return access(*cameraControl, row->property);
  } catch (...) {
    return failed(ControlAccess::Refused, E_FAIL);
  }
}

ControlOutcome UvcControls::readControl(uint32_t id) {
  return withInterfaceOf(
      id, [](auto& controls, long property) { return readWith(controls, property); });
}

ControlOutcome UvcControls::writeControl(uint32_t id, std::optional<long> value,
                                         std::optional<bool> automatic) {
  return withInterfaceOf(id, [&](auto& controls, long property) {
    return writeWith(controls, property, value, automatic);
  });
}
