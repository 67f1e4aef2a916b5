// Cam.BandwidthError: what readFrame raises when the camera's stream could
// not start because the USB controller has no bandwidth left for it. An
// OSError, as the system's refusal is; scoped inside Cam, so the module
// keeps its four names.
#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "module/exception_type.h"

namespace py = pybind11;

namespace lumora::module {

void bindBandwidthError(py::handle camScope) {
  bindCamException(
      camScope, "BandwidthError", PyExc_OSError,
      "The camera's stream could not start: the USB controller has no bandwidth left for it "
      "(typical of two uncompressed cameras on one controller). A compressed mode such as "
      "MJPG, a lower frame rate or size, or another USB port or controller helps. readFrame "
      "raises it again until a format is selected or the camera is opened again.");
}

}  // namespace lumora::module
