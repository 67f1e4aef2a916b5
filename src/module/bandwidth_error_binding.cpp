// Cam.BandwidthError: what readFrame raises when the camera's stream could
// not start because the USB controller has no bandwidth left for it. An
// OSError, as the system's refusal is; scoped inside Cam, so the module
// keeps its four names.
#include <pybind11/pybind11.h>

#include "module/bindings.h"

namespace py = pybind11;

namespace lumora::module {

void bindBandwidthError(py::handle camScope) {
  py::dict namespace_;
  namespace_["__module__"] = "lumora";
  namespace_["__qualname__"] = "Cam.BandwidthError";
  namespace_["__doc__"] =
      "The camera's stream could not start: the USB controller has no bandwidth left for it "
      "(typical of two uncompressed cameras on one controller). A compressed mode such as "
      "MJPG, a lower frame rate or size, or another USB port or controller helps. readFrame "
      "raises it again until a format is selected or the camera is opened again.";
  py::object type = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "BandwidthError",
                            PyExc_OSError, namespace_.ptr()));
  if (!type) throw py::error_already_set();
  camScope.attr("BandwidthError") = type;
}

}  // namespace lumora::module
