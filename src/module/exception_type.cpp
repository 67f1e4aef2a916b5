#include "module/exception_type.h"

#include <string>

namespace py = pybind11;

namespace lumora::module {

py::object makeExceptionType(const char* name, PyObject* base, const char* moduleName,
                             const char* qualifiedName, const char* doc) {
  py::dict namespace_;
  namespace_["__module__"] = moduleName;
  namespace_["__qualname__"] = qualifiedName;
  namespace_["__doc__"] = doc;
  py::object type = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", name, base, namespace_.ptr()));
  if (!type) throw py::error_already_set();
  return type;
}

py::object bindCamException(py::handle camScope, const char* name, PyObject* base,
                            const char* doc) {
  const std::string qualifiedName = std::string("Cam.") + name;
  py::object type = makeExceptionType(name, base, "lumora", qualifiedName.c_str(), doc);
  camScope.attr(name) = type;
  return type;
}

}  // namespace lumora::module
