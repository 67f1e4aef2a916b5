// The module-level state behind the Python methods: the one camera, the
// enumerator OpenDevice uses, the open state, the enumerator getDeviceInfo
// uses and the access to the open camera's controls. Every piece of state the
// bound operations keep lives here. Built when the library is loaded, before
// any Python code runs, and torn down at unload; touched only by the
// bound operations, under the operations lock.
#pragma once

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "capture/zorvik_devices.h"
#include "common/result.h"
#include "discovery/device_enumerator.h"
#include "discovery/uvc_properties.h"
#include "ops/media_platform.h"
#include "platform/com/com_ptr.h"

namespace lumora::ops {

class ModuleState {
 public:
  ModuleState();
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  // Members are built in this order (the media platform's start, the frame
  // callback and source_reader_mutex inside the engine state, then the
  // enumerator, then the camera) and torn down in the reverse one, so the
  // platform is shut down after the last reader is released.
  MediaPlatform mediaPlatform;
  EngineState engine;
  DeviceEnumerator enumerate;

 private:
  ComPtr<Devices> camera_;

 public:
  // In a fork()ed child: the inherited camera is gone, as if none had been
  // opened; nothing the parent's threads use is touched.
  void forgetCameraAfterFork();

  // The camera, reached only through its device interface. Never null.
  Zorvik_Devices* const cam;
  // The camera's media source while it is open, else null: what the control
  // access asks for its interfaces.
  IMFMediaSource* cameraSource() const { return camera_->mediaSource(); }
  // The same camera, for what lies beyond its device interface (readFrame).
  Devices& camera() { return *camera_; }
  Result is_opened = CameraNotOpened;

  // getDeviceInfo's own enumerator: it never touches `enumerate`.
  DeviceEnumerator listing;
  // The open camera's controls. Torn down before the camera, so the control
  // interfaces are released before the media source they came from.
  UvcControls controls;
};

ModuleState& moduleState();

}  // namespace lumora::ops
