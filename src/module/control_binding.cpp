// Cam.controlTable, Cam.getControl and Cam.setControl: every control of the
// control table, read and written with keyword arguments, failures raised
// with their reason. Registered after the original methods.
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/camera_methods.h"
#include "module/read_frame.h"
#include "module/without_gil.h"
#include "ops/operations.h"
#include "ops/v4l2_codes.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

// A null label becomes None, which is how a control without a mode switch shows in its row.
py::object text(const char* value) {
  return value == nullptr ? py::object(py::none()) : py::object(py::str(value));
}

// Zero in the table means that no V4L2 control corresponds, and Python sees None for it.
py::object v4l2Control(uint32_t id) {
  return id == 0 ? py::object(py::none()) : py::object(py::int_(id));
}

// Without a default case, a compiler can warn when a new enumerator has no name here. Null stands
// for a control that has no mode switch.
const char* modeSwitchName(ops::ModeSwitch modeSwitch) {
  switch (modeSwitch) {
    case ops::ModeSwitch::NonZeroIsAuto:
      return "nonZeroIsAuto";
    case ops::ModeSwitch::NonZeroIsManual:
      return "nonZeroIsManual";
    case ops::ModeSwitch::None:
      break;
  }
  return nullptr;
}

const char* unitName(ops::ControlUnit unit) {
  switch (unit) {
    case ops::ControlUnit::Log2Seconds:
      return "log2 seconds";
    case ops::ControlUnit::HundredMicroseconds:
      return "100 us";
    case ops::ControlUnit::Device:
      break;
  }
  return "device";
}

py::dict rowDict(const ops::ControlRow& row) {
  py::dict d;
  d["id"] = row.id;
  d["name"] = row.name;
  d["interface"] = row.set == ops::ControlSet::VideoProcAmp ? "VideoProcAmp" : "CameraControl";
  d["property"] = row.property;
  const ops::V4l2Control v4l2 = ops::v4l2ControlOf(row);
  d["v4l2Control"] = v4l2Control(v4l2.id);
  d["v4l2AutoControl"] = v4l2Control(v4l2.automatic);
  d["setUVCControl"] = row.originalWrite;
  d["modeSwitch"] = text(modeSwitchName(row.modeSwitch));
  d["unit"] = unitName(row.unit);
  py::tuple menu(row.menu.count);
  for (size_t i = 0; i < row.menu.count; ++i) menu[i] = py::str(row.menu.labels[i]);
  d["menu"] = menu;
  return d;
}

// Each call builds new dicts, so a caller that edits the result changes neither the table nor a
// later call's answer.
py::list controlTable() {
  py::list rows;
  for (const ops::ControlRow& row : ops::kControlTable) rows.append(rowDict(row));
  return rows;
}

std::string hresultText(int32_t hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

// The row of `controlId`; ValueError when there is none.
const ops::ControlRow& rowOf(const char* method, uint32_t controlId) {
  // Both methods look the row up before they call the operation, so an unknown id raises
  // ValueError even when no camera is open.
  const ops::ControlRow* row = ops::findControl(controlId);
  if (row == nullptr) {
    // The upper limit in the message is taken from the last row, which is right only while the
    // table stays sorted by id.
    throw py::value_error(std::string(method) + ": no control has id " + std::to_string(controlId) +
                          "; ids run from 0 to " +
                          std::to_string(ops::kControlTable[std::size(ops::kControlTable) - 1].id));
  }
  return *row;
}

// The reading's keys, and each row's name, made once: every read and write
// returns a reading, and making nine key strings cost more than the device.
// Kept for the life of the process (released, never dropped): the
// interpreter may be gone when statics are destroyed.
py::handle kept(const char* text) {
  return py::str(text).release();
}

struct ReadingKeys {
  py::handle id = kept("id"), name = kept("name"), value = kept("value"), min = kept("min"),
             max = kept("max"), step = kept("step"), defaultValue = kept("default"),
             automatic = kept("automatic"), autoSupported = kept("autoSupported");
  std::vector<py::handle> names;
  ReadingKeys() {
    for (const ops::ControlRow& row : ops::kControlTable) names.push_back(kept(row.name));
  }
};

const ReadingKeys& readingKeys() {
  static const ReadingKeys keys;
  return keys;
}

py::dict stateDict(const ops::ControlRow& row, const ControlState& s) {
  const ReadingKeys& k = readingKeys();
  py::dict d;
  d[k.id] = row.id;
  d[k.name] = k.names[row.id];
  d[k.value] = s.value;
  d[k.min] = s.range.min;
  d[k.max] = s.range.max;
  d[k.step] = s.range.step;
  d[k.defaultValue] = s.range.defaultValue;
  d[k.automatic] = s.automatic;
  d[k.autoSupported] = s.autoCapable;
  return d;
}

[[noreturn]] void raiseNoCamera(const char* method, const char* notOpen) {
  throw std::runtime_error(std::string(method) + ": " + notOpen);
}

std::string described(const ops::ControlRow& row) {
  return std::string(row.name) + " (id " + std::to_string(row.id) + ")";
}

py::object getControl(Cam&, uint32_t controlId) {
  return getControlWith([](uint32_t id) { return ops::getControl(id); }, kNoCameraOpen, controlId);
}

py::dict setControl(Cam&, uint32_t controlId, std::optional<int32_t> value,
                    std::optional<bool> automatic) {
  return setControlWith([](uint32_t id, std::optional<long> written,
                           std::optional<bool> mode) { return ops::setControl(id, written, mode); },
                        kNoCameraOpen, controlId, value, automatic);
}

}  // namespace

py::object getControlWith(const ControlRead& read, const char* notOpen, uint32_t controlId) {
  const ops::ControlRow& row = rowOf("getControl", controlId);
  const ControlOutcome outcome = withoutGil([&] { return read(controlId); });
  switch (outcome.access) {
    case ControlAccess::Done:
      return stateDict(row, outcome.state);
    case ControlAccess::NotOffered:
      return py::none();
    case ControlAccess::NoCamera:
      raiseNoCamera("getControl", notOpen);
    default:
      break;
  }
  throw std::runtime_error("getControl: the camera refused to read " + described(row) + " (" +
                           hresultText(outcome.status) + ")");
}

py::dict setControlWith(const ControlWrite& write, const char* notOpen, uint32_t controlId,
                        std::optional<int32_t> value, std::optional<bool> automatic) {
  const ops::ControlRow& row = rowOf("setControl", controlId);
  const std::string name = row.name;
  if (!value && !automatic) {
    throw py::value_error("setControl: give " + name +
                          " a value, or automatic=True or automatic=False to switch its mode");
  }
  if (value && automatic.value_or(false)) {
    throw py::value_error(
        "setControl: a value is written in manual mode; pass automatic=True "
        "without a value to let the camera run " +
        name);
  }
  std::optional<long> written;
  if (value) written = *value;
  const ControlOutcome outcome = withoutGil([&] { return write(controlId, written, automatic); });
  const ControlState& s = outcome.state;
  switch (outcome.access) {
    case ControlAccess::Done:
      // The camera's answer to the write; asking again would cost a round
      // trip to the device for what it just took.
      return stateDict(row, s);
    case ControlAccess::NoCamera:
      raiseNoCamera("setControl", notOpen);
    case ControlAccess::NotOffered:
      throw py::value_error("setControl: the camera has no control " + described(row));
    case ControlAccess::OutOfRange:
      throw py::value_error("setControl: " + name + " " + std::to_string(*value) +
                            " is off its range " + std::to_string(s.range.min) + ".." +
                            std::to_string(s.range.max) + " step " + std::to_string(s.range.step) +
                            "; nothing was written");
    case ControlAccess::NoAutoMode:
      throw py::value_error("setControl: the camera cannot run " + name + " automatically");
    case ControlAccess::UnknownId:
    case ControlAccess::Refused:
      break;
  }
  const std::string asked = value ? name + " = " + std::to_string(*value)
                                  : name + (*automatic ? " in automatic mode" : " in manual mode");
  throw std::runtime_error("setControl: the camera refused " + asked + " (" +
                           hresultText(outcome.status) + ")");
}

void bindControls(py::class_<Cam>& cam) {
  cam.def_static("controlTable", &controlTable,
                 "Every control the module knows, one dict per control in id order: id, name, "
                 "interface and property (the control interface that carries it), v4l2Control "
                 "and v4l2AutoControl (the V4L2 control ids that stand for it and for its "
                 "automatic mode on Linux, or None), setUVCControl (whether setUVCControl "
                 "writes it), modeSwitch (how setUVCControl's mode switch reads its value, or "
                 "None), unit ('device'; 'log2 seconds' for exposure: -6 is 1/64 s; '100 us' for "
                 "exposure_time: 100 is 1/100 s) and "
                 "menu (the labels of values 0, 1, ... of a menu control, else empty).")
      .def("getControl", &getControl, py::arg("controlId"),
           "Read control controlId (an id of controlTable) of the open camera: a dict with "
           "id, name, value, min, max, step, default, automatic and autoSupported, or None when "
           "the camera has no such control. Raises ValueError for an unknown id and "
           "RuntimeError when no camera is open or the camera refuses the read. Writes no "
           "trace lines.")
      .def("setControl", &setControl, py::arg("controlId"), py::arg("value") = py::none(),
           py::kw_only(), py::arg("automatic") = py::none(),
           "Write control controlId (an id of controlTable) of the open camera. With a "
           "value: writes it in manual mode after checking it against the control's range "
           "and step. With automatic=True or automatic=False and no value: switches the "
           "control's mode, keeping its value. Returns the control as the camera took it, in "
           "getControl's form. Raises ValueError for an unknown id, a control the camera lacks, a "
           "value "
           "off the range or step, or an automatic mode the camera does not have (nothing "
           "is written then), and RuntimeError when no camera is open or the camera refuses "
           "the write. Writes no trace lines.");
}

}  // namespace lumora::module
