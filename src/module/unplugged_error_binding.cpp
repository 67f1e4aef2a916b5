// Cam.UnpluggedError: the exception readFrame raises once the open camera
// is gone. A ConnectionError, so that code which handles lost connections
// handles it too; scoped inside Cam, so the module keeps its four names.
#include <pybind11/pybind11.h>

#include "module/bindings.h"

namespace py = pybind11;

namespace lumora::module {

void bindUnpluggedError(py::handle camScope) {
  // Named like a class inside Cam, in the lumora module.
  py::dict namespace_;
  namespace_["__module__"] = "lumora";
  namespace_["__qualname__"] = "Cam.UnpluggedError";
  namespace_["__doc__"] =
      "The open camera is gone (unplugged): readFrame raises it instead of waiting. "
      "Close the camera; open one that is there.";
  py::object type = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", "UnpluggedError",
                            PyExc_ConnectionError, namespace_.ptr()));
  if (!type) throw py::error_already_set();
  camScope.attr("UnpluggedError") = type;
}

}  // namespace lumora::module
