// The added control access: every control of the table, read and written
// with the reason of a failure, on interfaces asked for afresh each call.
#include "discovery/uvc_properties.h"

namespace {

using lumora::ControlRange;
using lumora::ControlRow;
using lumora::ControlSet;

constexpr long kFlagsAuto = VideoProcAmp_Flags_Auto;
constexpr long kFlagsManual = VideoProcAmp_Flags_Manual;

// What a driver answers for a property or a property set it does not offer.
constexpr HRESULT kPropertyNotOffered = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT kPropertySetNotOffered = static_cast<HRESULT>(0x80070492u);

// E_NOINTERFACE counts as well, so a missing interface and a missing property read the same to the
// caller.
bool notOffered(HRESULT hr) {
  return hr == kPropertyNotOffered || hr == kPropertySetNotOffered || hr == E_NOINTERFACE;
}

// The status stays S_OK when the refusal comes from a check here and not from a platform call.
ControlOutcome failed(ControlAccess access, HRESULT status = S_OK) {
  ControlOutcome outcome;
  outcome.access = access;
  outcome.status = status;
  return outcome;
}

ControlOutcome refusedBy(HRESULT hr) {
  return failed(notOffered(hr) ? ControlAccess::NotOffered : ControlAccess::Refused, hr);
}

// Both interfaces answer Get, GetRange and Set alike.
template <typename Interface>
HRESULT rangeWith(Interface& controls, long property, ControlState& s) {
  ControlRange& r = s.range;
  const HRESULT hr =
      controls.GetRange(property, &r.min, &r.max, &r.step, &r.defaultValue, &r.capsFlags);
  s.autoCapable = SUCCEEDED(hr) && (r.capsFlags & kFlagsAuto) != 0;
  return hr;
}

template <typename Interface>
ControlOutcome readWith(Interface& controls, long property) {
  ControlOutcome outcome;
  ControlState& s = outcome.state;
  long flags = kFlagsManual;
  HRESULT hr = controls.Get(property, &s.value, &flags);
  if (SUCCEEDED(hr)) hr = rangeWith(controls, property, s);
  if (FAILED(hr)) return refusedBy(hr);
  s.automatic = (flags & kFlagsAuto) != 0;
  return outcome;
}

// A value needs the range only; a mode switch keeps the value, so it reads
// the control first. Either way one Set, and the outcome is what the camera
// took: the provider answers the range from what it already knows, so a
// value write costs the device one call.
template <typename Interface>
ControlOutcome writeWith(Interface& controls, long property, std::optional<long> value,
                         std::optional<bool> automatic) {
  const bool toAuto = automatic.value_or(false);
  ControlOutcome outcome;
  if (value) {
    const HRESULT hr = rangeWith(controls, property, outcome.state);
    if (FAILED(hr)) return refusedBy(hr);
  } else {
    outcome = readWith(controls, property);
  }
  if (outcome.access != ControlAccess::Done) return outcome;
  ControlState& s = outcome.state;
  if (value && (toAuto || !s.range.holds(*value))) {
    outcome.access = ControlAccess::OutOfRange;
    return outcome;
  }
  if (toAuto && !s.autoCapable) {
    outcome.access = ControlAccess::NoAutoMode;
    return outcome;
  }
  if (!value && !automatic) return outcome;  // nothing asked
  if (value) s.value = *value;
  const HRESULT hr = controls.Set(property, s.value, toAuto ? kFlagsAuto : kFlagsManual);
  if (FAILED(hr)) {
    outcome.access = ControlAccess::Refused;
    outcome.status = hr;
  }
  s.automatic = toAuto;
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
