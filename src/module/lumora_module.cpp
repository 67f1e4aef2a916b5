// Entry point of the lumora module. The binding layer's module macro also
// checks the interpreter version at import.
#include "module/bindings.h"
#include "ops/operations.h"

namespace py = pybind11;

PYBIND11_MODULE(lumora, m) {
  // Operations whose bodies have not landed say so plainly instead of
  // returning a made-up result. Local: the translator is this module's own.
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const lumora::ops::NotImplemented& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    }
  });

  lumora::module::bindDeviceManager(m);
  lumora::module::bindCam(m);
  lumora::module::bindUVCProp(m);
  lumora::module::bindResult(m);
}
