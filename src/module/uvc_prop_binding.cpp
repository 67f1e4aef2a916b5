// UVCProp: the record a control read fills, with its seven fields as
// read/write attributes (signed 32-bit; anything else is refused and the old
// value kept).
#include <memory>

#include "common/uvc_prop.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace lumora::module {
namespace {

// The binding layer's own __new__ leaves the record unbuilt until __init__
// runs, so `UVCProp.__new__(UVCProp)` alone would show whatever the heap held.
// Without arguments the record is built zeroed here instead, and the binding
// layer then ignores __init__ on an object that is already built. With
// arguments __init__ is left to run, so it refuses them as it always did.
py::object newZeroedUVCProp(py::handle cls, const py::args& args, const py::kwargs& kwargs) {
  const py::handle uvcProp = py::type::of<UVCProp>();
  if (!PyType_Check(cls.ptr()) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                        reinterpret_cast<PyTypeObject*>(uvcProp.ptr()))) {
    throw py::type_error("UVCProp.__new__(X): X is not a subtype of UVCProp");
  }
  auto self = py::reinterpret_steal<py::object>(
      py::detail::make_new_instance(reinterpret_cast<PyTypeObject*>(cls.ptr())));
  if (!args.empty() || !kwargs.empty()) return self;
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  py::detail::value_and_holder record =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(UVCProp)));
  // The holder made by init_instance owns the record from here on.
  record.value_ptr() = std::make_unique<UVCProp>().release();
  record.type->init_instance(instance, nullptr);
  return self;
}

}  // namespace

void bindUVCProp(py::module_& m) {
  py::class_<UVCProp>(m, "UVCProp")
      .def_static("__new__", &newZeroedUVCProp)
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
