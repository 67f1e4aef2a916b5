// Entry point of the lumora module. The binding layer's module macro also
// checks the interpreter version at import.
#include "module/bindings.h"
#include "ops/operations.h"

namespace {

void endModuleAtExit() {
  lumora::ops::endModule();
}

}  // namespace

PYBIND11_MODULE(lumora, m) {
  // Here, once the library has loaded, rather than in a static constructor
  // under the loader lock; undone after the interpreter's last Python code.
  lumora::ops::startModule();
  Py_AtExit(&endModuleAtExit);
  lumora::module::bindDeviceManager(m);
  lumora::module::bindCam(m);
  lumora::module::bindUVCProp(m);
  lumora::module::bindResult(m);
}
