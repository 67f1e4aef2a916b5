// The HID module: one class whose methods report success and do nothing.
// No constructor is registered, so Python cannot make an instance.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/result.h"

namespace py = pybind11;

namespace {

struct HID {};

int32_t succeed(HID&) {
  return Ok;
}

}  // namespace

PYBIND11_MODULE(HID, m) {
  py::class_<HID>(m, "HID")
      .def("init", &succeed, "Initialize HID")
      .def("deinit", &succeed, "Deinitialize HID");
}
