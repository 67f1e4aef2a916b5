// DeviceManager: counts and describes the connected cameras.
#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/python_text.h"
#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

py::tuple getDeviceCount(DeviceManager&) {
  const std::optional<int> count = withoutGil([] { return ops::getDeviceCount(); });
  if (!count) return py::make_tuple(false);
  return py::make_tuple(true, *count);
}

py::tuple getDeviceInfo(DeviceManager&, uint32_t deviceIndex) {
  const std::optional<DeviceInfo> info =
      withoutGil([&] { return ops::getDeviceInfo(deviceIndex); });
  if (!info) return py::make_tuple(false);
  return py::make_tuple(true, decodeField(info->friendlyName), decodeField(info->vid),
                        decodeField(info->pid), decodeField(info->devicePath),
                        decodeField(info->spare));
}

}  // namespace

void bindDeviceManager(py::module_& m) {
  py::class_<DeviceManager>(m, "DeviceManager")
      .def(py::init<>())
      .def("getDeviceCount", &getDeviceCount, "Get the device count")
      // The one parameter of the module that Python may pass by keyword.
      .def("getDeviceInfo", &getDeviceInfo, "Get device information", py::arg("deviceIndex"));
}

}  // namespace lumora::module
