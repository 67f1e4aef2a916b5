// Cam.UnpluggedError: the exception readFrame raises once the open camera
// is gone. A ConnectionError, so that code which handles lost connections
// handles it too; scoped inside Cam, so the module keeps its four names.
#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "module/exception_type.h"

namespace py = pybind11;

namespace lumora::module {

void bindUnpluggedError(py::handle camScope) {
  bindCamException(camScope, "UnpluggedError", PyExc_ConnectionError,
                   "The open camera is gone (unplugged): readFrame raises it instead of waiting. "
                   "Close the camera; open one that is there.");
}

}  // namespace lumora::module
