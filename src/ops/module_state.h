// The module-level state behind the Python methods: the one camera, the
// enumerator OpenDevice uses, and the open state. Built when the library is
// loaded, before any Python code runs, and torn down at unload; only the
// interpreter's thread touches it.
#pragma once

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "capture/zorvik_devices.h"
#include "common/result.h"
#include "discovery/device_enumerator.h"
#include "platform/com/com_ptr.h"

namespace lumora::ops {

class ModuleState {
 public:
  ModuleState();
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  // Members are built in this order (frame callback and source_reader_mutex
  // inside the engine state, then the enumerator, then the camera) and torn
  // down in the reverse one.
  EngineState engine;
  DeviceEnumerator enumerate;

 private:
  ComPtr<Devices> camera_;

 public:
  // The camera, reached only through its device interface. Never null.
  Zorvik_Devices* const cam;
  // The camera's media source while it is open, else null: what the control
  // access asks for its interfaces.
  IMFMediaSource* cameraSource() const { return camera_->mediaSource(); }
  Result is_opened = CameraNotOpened;
};

ModuleState& moduleState();

}  // namespace lumora::ops
