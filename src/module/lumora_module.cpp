// Entry point of the lumora module. The binding layer's module macro also
// checks the interpreter version at import.
#include "module/bindings.h"

PYBIND11_MODULE(lumora, m) {
  lumora::module::bindDeviceManager(m);
  lumora::module::bindCam(m);
  lumora::module::bindUVCProp(m);
  lumora::module::bindResult(m);
}
