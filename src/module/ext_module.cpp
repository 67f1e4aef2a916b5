// The Ext module: one class whose methods report success and do nothing.
// No constructor is registered, so Python cannot make an instance.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/result.h"

namespace py = pybind11;

namespace {

struct Ext {};

int32_t succeed(Ext&) {
  return Ok;
}

}  // namespace

PYBIND11_MODULE(Ext, m) {
  py::class_<Ext>(m, "Ext")
      .def("init", &succeed, "Initialize Ext")
      .def("deinit", &succeed, "Deinitialize Ext");
}
