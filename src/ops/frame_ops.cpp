// Cam.getframe: the description of the next frame; the bytes stay with the camera.
#include <cstring>

#include "common/trace.h"
#include "ops/module_state.h"
#include "ops/operations.h"

namespace lumora::ops {

FrameResult getframe() {
  // Cleared: the camera leaves pixel-format bytes it does not name unwritten.
  FrameInfo info = {};
  FrameResult result;
  result.code = moduleState().cam->getframe(&info);
  consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , BEFORE\n");
  if (result.code == Ok) {
    result.width = info.width;
    result.height = info.height;
    std::memcpy(result.pixelFormat, info.pixelFormat, sizeof result.pixelFormat);
    result.size = info.size;
    result.buffer = info.buffer;
    consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , After\n");
  } else {
    consoleTrace("Ostra-getframeWrapper()  if (result == Result::Ok) , Else condition failed\n");
  }
  return result;
}

}  // namespace lumora::ops
