// Reads and writes single UVC controls of the open camera through the two
// control interfaces its control source answers to: IAMVideoProcAmp (image
// controls, ids 0 to 13) and IAMCameraControl (camera controls, ids 14 up).
//
// One object, held by the module state (ops/module_state.h) for the life of
// the library and used only on the interpreter's thread, one call at a time,
// so nothing here is locked. The control source is lent by the bound
// operations: they hand over the camera's media source when a camera opens
// and clear it before the camera closes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/control_table.h"
#include "common/control_outcome.h"
#include "common/result.h"
#include "common/uvc_prop.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

class UvcControls {
 public:
  UvcControls() = default;
  UvcControls(const UvcControls&) = delete;
  UvcControls& operator=(const UvcControls&) = delete;

  // Makes `source` (the open camera's media source, or null when no camera
  // is open) the object the control interfaces are asked of. Keeps a
  // reference to it. Interfaces obtained from an earlier source are dropped,
  // so controls always belong to the open camera.
  void setControlSource(IUnknown* source);

  // In a fork()ed child: forgets the inherited control source and interfaces
  // without releasing them (they belong to a camera whose threads are the
  // parent's).
  void forgetAfterFork();

  // Obtains both control interfaces from the control source: E_FAIL without
  // a source, else the status of the first query that failed, or of the last.
  HRESULT queryUvcInterface();

  // Reads control `id` into `prop`: Ok, or NoPropertyValueGet. A failed read
  // after the interfaces exist leaves only `prop.id` set.
  Result getUVCProperty(uint32_t id, UVCProp& prop);

  // Writes `value` to control `id` as a manual value; with `modeSwitch` (ids
  // 7 and 18 only) switches the control between automatic and manual mode
  // and keeps its current value. Ok, or NoPropertyValueSet. Needs a read to
  // have obtained the interfaces first.
  Result setUVCProperty(uint32_t id, int32_t value, bool modeSwitch);

  // The added access, for every id of the control table. Neither writes a
  // trace line nor keeps the interfaces it asks for, so the original read
  // and write above see the module state they always saw.
  //
  // Reads control `id`.
  ControlOutcome readControl(uint32_t id);
  // Writes control `id`: `value` in manual mode after checking it against
  // the range and step; or, without a value, switches the mode (automatic
  // true or false) keeping the current value. A value with automatic true is
  // OutOfRange: a value is always written in manual mode. One Set, after
  // GetRange for a value and after a read for a mode switch; the outcome is
  // what the camera took, not read back.
  ControlOutcome writeControl(uint32_t id, std::optional<long> value,
                              std::optional<bool> automatic);

 private:
  bool haveInterfaces() const { return m_cameraControl && m_videoProcAmp; }
  // Runs `access(interface, property)` on the interface that carries `id`,
  // asked for afresh and released after.
  template <typename Access>
  ControlOutcome withInterfaceOf(uint32_t id, Access access);

  // The object the interfaces are asked of, and the interfaces once a read
  // has obtained them. Released in reverse order: interfaces first.
  ComPtr<IUnknown> m_controlSource;
  ComPtr<IAMCameraControl> m_cameraControl;
  ComPtr<IAMVideoProcAmp> m_videoProcAmp;
};
