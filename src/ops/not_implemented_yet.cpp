// Bodies of the bound operations that do not exist yet.
#include "ops/operations.h"

namespace lumora::ops {

// Throws before taking the operations lock or touching the module state, so both stay as they
// were.
uint32_t openDevice(uint32_t) { throw NotImplemented("Cam.OpenDevice is not implemented yet"); }
Result closeDevice() { throw NotImplemented("Cam.closeDevice is not implemented yet"); }
bool camCloseDevice() { throw NotImplemented("Cam.closeDevice is not implemented yet"); }
FrameResult getframe() { throw NotImplemented("Cam.getframe is not implemented yet"); }
// No argument is read, so every format gets this exception rather than false.
bool setFormat(uint32_t, uint32_t, const wchar_t*) {
  throw NotImplemented("Cam.setFormat is not implemented yet");
}
// Throws rather than returning nullopt, which already stands for (None, None).
std::optional<FormatResult> getFormat() {
  throw NotImplemented("Cam.getFormat is not implemented yet");
}
std::optional<CameraProperties> getCameraProperties(uint32_t) {
  throw NotImplemented("Cam.getCameraProperties is not implemented yet");
}

}  // namespace lumora::ops
