// Cam.setFormat, Cam.getFormat and Cam.getCameraProperties.
#include <cstring>

#include "capture/devices.h"
#include "common/trace.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

// Holds the operations scope for the whole change, so no other operation overlaps it. The camera's
// own answer is returned unchanged; size and text are not checked here.
bool setFormat(uint32_t width, uint32_t height, const wchar_t* pixelFormat) {
  OperationScope operation;
  return moduleState().cam->setFormat(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                      pixelFormat);
}

std::optional<FormatResult> getFormat() {
  OperationScope operation;
  int32_t gWidth = 0;
  int32_t gHeight = 0;
  wchar_t gPixelFormat[kFormatTextChars] = {};
  consoleTrace("cam->getFormat(&gWidth, &gHeight, gPixelFormat); , BEFORE\n");
  const bool result = moduleState().cam->getFormat(&gWidth, &gHeight, gPixelFormat);
  consoleTrace("Ostra-getFormatWrapper()  if (result) , BEFORE\n");
  // A refusal returns before the zeroed sizes are used, so a failed read never reaches the caller
  // as a size of 0 by 0.
  if (!result) {
    consoleTrace("Ostra-getFormatWrapper()  if (result) , Condition failed\n");
    return std::nullopt;
  }
  consoleTrace("Ostra-getFormatWrapper()  if (result) , Inside\n");
  return FormatResult{gWidth, gHeight};
}

std::optional<CameraProperties> getCameraProperties(uint32_t formatIndex) {
  OperationScope operation;
  // Cleared: the camera leaves the bytes after a short code unwritten.
  SupportedFormat format = {};
  const int32_t result = moduleState().cam->getSupportedFormat(formatIndex, &format);
  consoleTrace("Ostra-getCameraPropertiesWrapper if (result > 0) BEFORE \n");
  std::optional<CameraProperties> properties;
  // Only a positive result counts as a format; zero and negative values both leave the optional
  // empty, and that is what the caller gets.
  if (result > 0) {
    consoleTrace("Ostra-getCameraPropertiesWrapper if (result > 0) After \n");
    properties.emplace();
    // Copies the whole array, not just up to a terminator, so the cleared bytes after a short code
    // arrive as zeros. The source sets the length, so the target array must be at least as large.
    std::memcpy(properties->pixelFormat, format.pixelFormat, sizeof format.pixelFormat);
    properties->width = format.width;
    properties->height = format.height;
    properties->fps = format.fps;
  } else {
    consoleTrace(
        "Ostra-getCameraPropertiesWrapper if (result > 0) less then 0 , Condition failed \n");
  }
  consoleTrace(
      "Ostra-getCameraPropertiesWrapper if (result > 0) less then 0 , Actual return in "
      "resultTuple");
  return properties;
}

}  // namespace lumora::ops
