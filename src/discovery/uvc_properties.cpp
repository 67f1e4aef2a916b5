#include "discovery/uvc_properties.h"

#include "common/trace.h"

namespace {

// Ids up to 13 are image controls with the same property number; from 14 on
// they are camera controls numbered from 0.
constexpr uint32_t kLastVideoProcAmpId = 13;
constexpr uint32_t kFirstCameraControlId = kLastVideoProcAmpId + 1;

using lumora::ControlRow;
using lumora::ControlSet;
using lumora::ModeSwitch;

// Mode flags; both interfaces use the same values.
constexpr long kFlagsAuto = VideoProcAmp_Flags_Auto;
constexpr long kFlagsManual = VideoProcAmp_Flags_Manual;

// The control a write may reach: one the original write covers (every id
// names the same control as a read).
const ControlRow* findWritableControl(uint32_t id) {
  const ControlRow* row = lumora::findControl(id);
  return row != nullptr && row->originalWrite ? row : nullptr;
}

long modeSwitchFlags(ModeSwitch modeSwitch, int32_t value) {
  const bool nonZero = value != 0;
  if (modeSwitch == ModeSwitch::NonZeroIsAuto) return nonZero ? kFlagsAuto : kFlagsManual;
  return nonZero ? kFlagsManual : kFlagsAuto;
}

// One control's values as the two platform calls report them (the range's
// capability flags are read but not kept).
struct ControlReading {
  long cur = 0;
  long flags = kFlagsManual;  // what the flags hold before Get answers
  lumora::ControlRange range;
};

}  // namespace

void UvcControls::setControlSource(IUnknown* source) {
  if (source == m_controlSource.get()) return;
  m_cameraControl.reset();
  m_videoProcAmp.reset();
  m_controlSource = ComPtr<IUnknown>(source);
}

void UvcControls::forgetAfterFork() {
  m_cameraControl.detach();
  m_videoProcAmp.detach();
  m_controlSource.detach();
}

HRESULT UvcControls::queryUvcInterface() {
  if (!m_controlSource) return E_FAIL;
  try {
    HRESULT hr = m_controlSource->QueryInterface(IID_IAMCameraControl, m_cameraControl.putVoid());
    if (FAILED(hr)) return hr;
    return m_controlSource->QueryInterface(IID_IAMVideoProcAmp, m_videoProcAmp.putVoid());
  } catch (...) {
    return E_FAIL;
  }
}

Result UvcControls::getUVCProperty(uint32_t id, UVCProp& prop) {
  // A source that answers yet hands out no interface is refused as well.
  if (!haveInterfaces()) {
    consoleTrace("Before FAILED(queryUvcInterface())/n");
    if (FAILED(queryUvcInterface()) || !haveInterfaces()) return NoPropertyValueGet;
  }
  prop.id = static_cast<int32_t>(id);
  ControlReading reading;
  try {
    if (id <= kLastVideoProcAmpId) {
      const long property = static_cast<long>(id);
      HRESULT hr = m_videoProcAmp->Get(property, &reading.cur, &reading.flags);
      consoleTrace("Before 1. FAILED(hr)/n");
      if (FAILED(hr)) return NoPropertyValueGet;
      hr = m_videoProcAmp->GetRange(property, &reading.range.min, &reading.range.max,
                                    &reading.range.step, &reading.range.defaultValue,
                                    &reading.range.capsFlags);
      consoleTrace("Before 2. FAILED(hr)/n");
      if (FAILED(hr)) return NoPropertyValueGet;
    } else {
      // No upper bound of our own: the platform refuses numbers it does not
      // know.
      const long property = static_cast<long>(id - kFirstCameraControlId);
      HRESULT hr = m_cameraControl->Get(property, &reading.cur, &reading.flags);
      consoleTrace("Before 3.FAILED(hr)/n");
      if (FAILED(hr)) return NoPropertyValueGet;
      hr = m_cameraControl->GetRange(property, &reading.range.min, &reading.range.max,
                                     &reading.range.step, &reading.range.defaultValue,
                                     &reading.range.capsFlags);
      consoleTrace("Before 4. FAILED(hr)/n");
      if (FAILED(hr)) return NoPropertyValueGet;
    }
  } catch (...) {
    consoleTrace("Catch exception");
    return NoPropertyValueGet;
  }
  prop.cur = static_cast<int32_t>(reading.cur);
  prop.max = static_cast<int32_t>(reading.range.max);
  prop.min = static_cast<int32_t>(reading.range.min);
  prop.step = static_cast<int32_t>(reading.range.step);
  prop.default_val = static_cast<int32_t>(reading.range.defaultValue);
  prop.automan = static_cast<int32_t>(reading.flags);
  return Ok;
}

Result UvcControls::setUVCProperty(uint32_t id, int32_t value, bool modeSwitch) {
  // Only a read obtains the interfaces.
  if (!haveInterfaces()) return NoPropertyValueSet;
  // Ids outside the table are refused rather than landing on another control.
  const ControlRow* control = findWritableControl(id);
  if (control == nullptr) return NoPropertyValueSet;
  long written = value;
  long flags = kFlagsManual;
  // Only the mode changes: the control keeps its current value.
  if (modeSwitch) {
    if (control->modeSwitch == ModeSwitch::None) return NoPropertyValueSet;
    flags = modeSwitchFlags(control->modeSwitch, value);
    UVCProp current;
    if (getUVCProperty(id, current) != Ok) return NoPropertyValueSet;
    written = current.cur;
  }
  try {
    const HRESULT hr = control->set == ControlSet::VideoProcAmp
                           ? m_videoProcAmp->Set(control->property, written, flags)
                           : m_cameraControl->Set(control->property, written, flags);
    return FAILED(hr) ? NoPropertyValueSet : Ok;
  } catch (...) {
    return NoPropertyValueSet;
  }
}
