// One plugged virtual camera: what its description says, its controls, and
// whether it has since been unplugged. Created by the provider when a listing
// finds the camera in a changed description; shared (shared_ptr) by the
// provider's registry, every DeviceEntry listed for it, every device opened
// on it and every frame lease, so it lives as long as any of them.
//
// `mtx` guards the streaming state of every device opened on this camera,
// the frame rings they stamp and the state of the automatic controls; `wake` is signalled whenever
// a waiting reader may have something new to look at (start, stop, a returned lease, unplug).
#pragma once

#include <condition_variable>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "platform/provider/device_results.h"
#include "platform/virtual/control_bank.h"
#include "platform/virtual/description.h"
#include "platform/virtual/picture_controls.h"

namespace lumora::platform::vcam {

struct CameraState {
  // `streamKey` names the camera the same way in every process that
  // describes it (see StreamHold); empty for a camera no other process can
  // have, which is never busy.
  CameraState(CameraDescription d, std::string streamKey)
      : description(std::move(d)),
        controls(description.controls),
        streamKey(std::move(streamKey)) {}

  // Wakes every reader of the camera; its devices fail from now on.
  void unplug() {
    {
      MutexLock lock(mtx);
      loss.markGone();
    }
    wake.notify_all();
  }

  const CameraDescription description;
  ControlBank controls;
  const std::string streamKey;
  Mutex mtx;
  std::condition_variable wake;
  DeviceLoss loss GUARDED_BY(mtx);
  // What the controls make of the picture, with the automatic modes' state.
  PictureControls picture GUARDED_BY(mtx);
};

}  // namespace lumora::platform::vcam
