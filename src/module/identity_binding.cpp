// Cam.DeviceIdentity and the static Cam.deviceIdentities: how each listed
// camera is known beyond its index (node, udev's names, serial number, USB
// port), for a program to find the same camera again after a replug.
#include <pybind11/stl.h>

#include "module/bindings.h"
#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

std::vector<ops::DeviceNames> deviceIdentities() {
  return withoutGil([] { return ops::deviceIdentities(); });
}

// Texts from the system (sysfs, udev) may hold any bytes: shown, never refused.
py::str text(const std::string& utf8) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace"));
}

py::tuple texts(const std::vector<std::string>& all) {
  py::tuple out(all.size());
  for (size_t i = 0; i < all.size(); ++i) out[i] = text(all[i]);
  return out;
}

std::string identityRepr(const ops::DeviceNames& names) {
  return "<lumora.Cam.DeviceIdentity node=" + py::repr(text(names.node)).cast<std::string>() +
         " serial=" + py::repr(text(names.serial)).cast<std::string>() +
         " port=" + py::repr(text(names.port)).cast<std::string>() + ">";
}

}  // namespace

void bindDeviceIdentities(py::class_<Cam>& cam) {
  using Names = ops::DeviceNames;
  py::class_<Names>(cam, "DeviceIdentity",
                    "How one listed camera is known beyond its index, read-only. Texts the "
                    "system does not give are empty.")
      .def_property_readonly(
          "devicePath", [](const Names& n) { return text(n.devicePath); },
          "The device path as listed; equal to getDeviceInfo's up to the first '{' (any case).")
      .def_property_readonly(
          "symbolicLink", [](const Names& n) { return text(n.symbolicLink); },
          "The media framework's symbolic link of the camera.")
      .def_property_readonly(
          "node", [](const Names& n) { return text(n.node); },
          "The V4L2 node (\"/dev/video0\"), or a virtual camera's \"virtual:<serial>\" "
          "(\"virtual:<position>\" without a serial); empty on Windows.")
      .def_property_readonly(
          "byId", [](const Names& n) { return texts(n.byId); },
          "udev's links to the node under /dev/v4l/by-id, as a tuple.")
      .def_property_readonly(
          "byPath", [](const Names& n) { return texts(n.byPath); },
          "udev's links to the node under /dev/v4l/by-path, as a tuple.")
      .def_property_readonly(
          "serial", [](const Names& n) { return text(n.serial); },
          "The USB serial number, where the device has one.")
      .def_property_readonly(
          "port", [](const Names& n) { return text(n.port); },
          "The USB port path, bus and port chain (\"1-2.3\").")
      .def("__repr__", &identityRepr);

  cam.def_static("deviceIdentities", &deviceIdentities,
                 "Every listed camera's Cam.DeviceIdentity, in listing order. Lists afresh; "
                 "match a record with DeviceManager.getDeviceInfo's by devicePath.");
}

}  // namespace lumora::module
