// Cam.OpenDevice and the module-level close operation behind Cam.closeDevice.
#include "common/trace.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

namespace {

// The close operation, under the operations lock its caller holds.
Result closeDeviceLocked() {
  ModuleState& state = moduleState();
  debugWrite(L"CloseDevice ++ \n");
  if (state.is_opened != Ok) return state.is_opened;
  debugWrite(L"CloseDevice :: is_opened == Result::Ok \n");
  if (!state.cam->isOpened()) {
    state.is_opened = CameraNotOpened;
    return CameraNotOpened;
  }
  // Controls belong to the open camera only.
  state.controls.setControlSource(nullptr);
  state.cam->CloseDevice();
  return state.is_opened;
}

}  // namespace

uint32_t openDevice(uint32_t deviceIndex) {
  OperationScope operation;
  ModuleState& state = moduleState();
  consoleTrace("Open Devices");
  consoleTrace("Ostra-Open Devices:is_init == Result::NotInitialized\n");
  consoleTrace("Ostra-Open Devices:if (!(enumerate->isValidIndex(deviceIndex))) \n");
  if (!state.enumerate.isValidIndex(deviceIndex)) {
    return static_cast<uint32_t>(InvalidDeviceIndex);
  }
  consoleTrace("Ostra-Open enumerate->getDevNodeNumber(&cDeviceNum); \n");
  consoleTrace("Ostra-Open Devices:if(enumerate->getDeviceInfo(deviceIndex, &info) before \n");
  // Cleared, so every field reaches the camera as a terminated text even when
  // the enumerator leaves the record as it was.
  DeviceInfo info = {};
  bool selectedButIdle = false;
  if (state.enumerate.getDeviceInfo(deviceIndex, &info)) {
    consoleTrace("Ostra-Open Devices:if (cam) before \n");
    // A camera open before this call stays the open one (CInit leaves it be).
    const bool openBefore = state.cameraSource() != nullptr;
    const bool streaming = state.cam->CInit(info);
    state.controls.setControlSource(state.cameraSource());
    consoleTrace("Ostra-Open Devices:if (!cam->isOpened())  before \n");
    if (state.cam->isOpened()) {
      if (streaming || openBefore) {
        state.is_opened = Ok;
        consoleTrace("Ostra-OpenResult::Ok;  before \n");
        return static_cast<uint32_t>(Ok);
      }
      // This call selected the camera but capture could not start: a camera
      // that can never stream is not reported open, and is closed below.
      selectedButIdle = true;
    }
  }
  // Whatever was open before is closed now, so this never reports Ok. The
  // close operation writes its first line before the camera's own.
  state.is_opened = closeDeviceLocked();
  if (selectedButIdle && state.cameraSource() != nullptr) {
    state.controls.setControlSource(nullptr);
    state.cam->CloseDevice();
  }
  if (state.is_opened == Ok) state.is_opened = CameraNotOpened;
  consoleTrace("Ostra-Failure: before is return is_opened; \n");
  return static_cast<uint32_t>(state.is_opened);
}

Result closeDevice() {
  OperationScope operation;
  return closeDeviceLocked();
}

bool camCloseDevice() {
  return closeDevice() != 0;
}

}  // namespace lumora::ops
