// UVCProp: the record a control read fills, with its seven fields as
// read/write attributes (signed 32-bit; anything else is refused and the old
// value kept).
#include "common/uvc_prop.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace lumora::module {

void bindUVCProp(py::module_& m) {
  py::class_<UVCProp>(m, "UVCProp")
      .def(py::init<>())
      .def_readwrite("id", &UVCProp::id)
      .def_readwrite("min", &UVCProp::min)
      .def_readwrite("max", &UVCProp::max)
      .def_readwrite("cur", &UVCProp::cur)
      .def_readwrite("step", &UVCProp::step)
      .def_readwrite("default_val", &UVCProp::default_val)
      .def_readwrite("automan", &UVCProp::automan);
}

}  // namespace lumora::module
