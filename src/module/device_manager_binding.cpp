// DeviceManager: counts and describes the connected cameras.
#include <pybind11/typing.h>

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

// Text the description's author wrote (a path, a member name) may be any
// bytes; it is shown, never refused.
py::typing::Optional<py::str> virtualCamerasProblem() {
  const std::optional<std::string> problem =
      withoutGil([] { return ops::virtualCamerasProblem(); });
  if (!problem) return py::none();
  return decodeUtf8Replace(problem->data(), problem->size());
}

}  // namespace

void bindDeviceManager(py::module_& m) {
  py::class_<DeviceManager>(m, "DeviceManager")
      .def(py::init<>())
      .def("getDeviceCount", &getDeviceCount, "Get the device count")
      // The one parameter of the module that Python may pass by keyword.
      .def("getDeviceInfo", &getDeviceInfo, "Get device information", py::arg("deviceIndex"))
      // Added after the original methods.
      .def_static("virtualCamerasProblem", &virtualCamerasProblem,
                  "Why the virtual-camera description that LUMORA_VIRTUAL_CAMERAS names was "
                  "ignored, as '<file>: <member>: <reason>', or None when it was taken (or none "
                  "is described). Reads the description afresh, as a listing does.");
}

}  // namespace lumora::module
