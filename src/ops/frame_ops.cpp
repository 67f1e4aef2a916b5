// Cam.getframe: the description of the next frame; the bytes stay with the
// camera. Cam.readFrame: the newest frame itself, shared with the caller.
#include <cstring>

#include "capture/pixel_formats.h"
#include "common/trace.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

FrameResult getframe() {
  OperationScope operation;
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

PixelLayout pixelLayoutOf(const FrameDescription& description) {
  const GUID& subtype = description.subtype;
  return PixelLayout{subtypeText(subtype), findPixelFormatCode(subtype)};
}

ReadFrameResult readFrame(uint32_t timeoutMs, const ReadDestination& destination) {
  OperationScope operation;
  ReadFrameResult result;
  Devices& camera = moduleState().camera();
  if (destination.bytes == nullptr) {
    result.outcome = camera.readFrame(timeoutMs, &result.frame);
    if (result.frame) {
      result.description = result.frame->description();
      result.size = result.frame->size();
    }
    return result;
  }
  TakenFrame taken;
  result.outcome = camera.takeFrame(
      timeoutMs,
      [&](const FrameDescription& description, uint32_t length) {
        if (destination.fits && !destination.fits(description, length)) return false;
        return length <= destination.capacity;
      },
      &taken);
  if (result.outcome != ReadOutcome::Frame) return result;
  // The one copy of this frame, straight into the caller's memory.
  std::memcpy(destination.bytes, taken.data(), taken.length());
  result.description = taken.description();
  result.size = taken.length();
  return result;
}

void setConsoleTrace(bool enabled) {
  setConsoleTraceEnabled(enabled);
}

}  // namespace lumora::ops
