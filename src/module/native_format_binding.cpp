// Cam.NativeFormat and the methods that list, report and choose the
// camera's native types: Cam.nativeFormats, Cam.currentFormat and
// Cam.selectFormat. Added after the original methods; they raise exceptions
// with the platform's reason instead of returning codes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/camera_methods.h"
#include "module/read_frame.h"
#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

// The exact rate as a float, or None when the driver gives none (0 in
// either part): never a division by zero.
std::optional<double> framesPerSecond(const ops::NativeMode& mode) {
  if (mode.rateNumerator == 0 || mode.rateDenominator == 0) return std::nullopt;
  // The cast comes before the division, so that it is not done in integers: 15/2 gives 7.5, not 7.
  return static_cast<double>(mode.rateNumerator) / mode.rateDenominator;
}

std::string nativeFormatRepr(const ops::NativeMode& mode) {
  return "<lumora.Cam.NativeFormat " + ops::describeMode(mode) + ">";
}

// Needs the interpreter lock, so it is called after withoutGil has returned. The type is looked up
// on the Cam class at each call, which requires UnpluggedError to have been set there when the
// module was bound.
[[noreturn]] void raiseUnplugged(const std::string& message) {
  const py::object unplugged = py::type::of<Cam>().attr("UnpluggedError");
  PyErr_SetString(unplugged.ptr(), message.c_str());
  throw py::error_already_set();
}

// Raises for an outcome other than Done; `what` names the method.
template <typename Result>
void raiseFor(const char* what, const Result& result, const char* notOpen) {
  const std::string method(what);
  switch (result.outcome) {
    case ops::ModeOutcome::Done:
    case ops::ModeOutcome::NoSuchType:
      return;
    case ops::ModeOutcome::NotOpen:
      throw std::runtime_error(method + ": " + notOpen);
    case ops::ModeOutcome::NoReader:
      throw std::runtime_error(method +
                               ": the camera is open but its stream could never be built; close "
                               "it and open it again");
    case ops::ModeOutcome::Failed:
    case ops::ModeOutcome::FailedAndStopped:
      break;
  }
  std::string message = method + ": " + result.reason;
  if (result.unplugged) raiseUnplugged(message);
  throw std::runtime_error(message);
}

std::vector<ops::NativeMode> nativeFormats(Cam&) {
  return nativeFormatsWith([] { return ops::nativeFormats(); }, kNoCameraOpen);
}

ops::NativeMode currentFormat(Cam&) {
  return currentFormatWith([] { return ops::currentFormat(); }, kNoCameraOpen);
}

void selectFormat(Cam&, uint32_t index) {
  selectFormatWith([](uint32_t i) { return ops::selectFormat(i); }, kNoCameraOpen, index);
}

}  // namespace

std::vector<ops::NativeMode> nativeFormatsWith(const std::function<ops::NativeModesResult()>& list,
                                               const char* notOpen) {
  ops::NativeModesResult result = withoutGil([&] { return list(); });
  raiseFor("nativeFormats", result, notOpen);
  return std::move(result.modes);
}

ops::NativeMode currentFormatWith(const std::function<ops::CurrentModeResult()>& current,
                                  const char* notOpen) {
  ops::CurrentModeResult result = withoutGil([&] { return current(); });
  raiseFor("currentFormat", result, notOpen);
  return std::move(result.mode);
}

void selectFormatWith(const std::function<ops::SelectResult(uint32_t)>& select, const char* notOpen,
                      uint32_t index) {
  const ops::SelectResult result = withoutGil([&] { return select(index); });
  if (result.outcome == ops::ModeOutcome::NoSuchType) {
    const std::string offered = result.available == 0
                                    ? "it lists none"
                                    : "it lists " + std::to_string(result.available) + " (0 to " +
                                          std::to_string(result.available - 1) + ")";
    throw py::index_error("selectFormat: the camera has no native format " + std::to_string(index) +
                          "; " + offered);
  }
  if (result.outcome == ops::ModeOutcome::Done) return;
  if (result.outcome != ops::ModeOutcome::Failed &&
      result.outcome != ops::ModeOutcome::FailedAndStopped) {
    raiseFor("selectFormat", result, notOpen);
  }
  std::string message = "selectFormat: the camera refused native format " + std::to_string(index) +
                        " (" + ops::describeMode(result.mode) + "): " + result.reason;
  message += result.outcome == ops::ModeOutcome::Failed
                 ? "; it goes on in its previous format"
                 : "; its previous format could not be restored either, so it is stopped: "
                   "select a format or close it";
  if (result.unplugged) raiseUnplugged(message);
  throw std::runtime_error(message);
}

void bindNativeFormats(py::class_<Cam>& cam) {
  // No constructor is registered, so Python gets these objects only from the methods below. The
  // class comes before those methods so that pybind11 can name it in their signatures.
  py::class_<ops::NativeMode>(cam, "NativeFormat",
                              "One native type of the camera, read-only: pixel format, size and "
                              "the exact frame rate as a fraction.")
      .def_property_readonly(
          "pixelFormat", [](const ops::NativeMode& m) { return m.pixelFormat; },
          "FourCC text: \"YUY2\", \"MJPG\", \"NV12\", \"Y8\", ...")
      .def_property_readonly(
          "width", [](const ops::NativeMode& m) { return m.width; }, "Width in pixels.")
      .def_property_readonly(
          "height", [](const ops::NativeMode& m) { return m.height; }, "Height in pixels.")
      .def_property_readonly(
          "rateNumerator", [](const ops::NativeMode& m) { return m.rateNumerator; },
          "Frames per second as numerator / denominator (30000/1001 for 29.97); 0 when unknown.")
      .def_property_readonly(
          "rateDenominator", [](const ops::NativeMode& m) { return m.rateDenominator; },
          "Denominator of the frame rate; 0 when unknown.")
      .def_property_readonly("fps", &framesPerSecond,
                             "Frames per second as a float (7.5 stays 7.5), or None when the "
                             "rate is unknown.")
      .def(
          "__eq__",
          [](const ops::NativeMode& a, const ops::NativeMode& b) {
            // The rate is compared by its parts, not by its value: 30/1 and 60/2 are different
            // formats here. With is_operator, comparing with an object of another type yields
            // NotImplemented to Python instead of raising a TypeError.
            return a.pixelFormat == b.pixelFormat && a.width == b.width && a.height == b.height &&
                   a.rateNumerator == b.rateNumerator && a.rateDenominator == b.rateDenominator;
          },
          py::is_operator())
      .def("__hash__",
           [](const ops::NativeMode& m) {
             // Hashes the same five fields that equality compares, so equal formats have equal
             // hashes and work as set members and dict keys. A field added to one must be added to
             // the other.
             return py::hash(py::make_tuple(m.pixelFormat, m.width, m.height, m.rateNumerator,
                                            m.rateDenominator));
           })
      .def("__repr__", &nativeFormatRepr);

  cam.def("nativeFormats", &nativeFormats,
          "Every native type of the open camera as Cam.NativeFormat, in the camera's order "
          "(the index selectFormat takes). Raises RuntimeError when no camera is open.")
      .def("currentFormat", &currentFormat,
           "The native type the camera delivers now, as Cam.NativeFormat. Raises RuntimeError "
           "when no camera is open.")
      .def("selectFormat", &selectFormat, py::arg("index"),
           "Restart capture in native type `index` of nativeFormats(): its pixel format, size "
           "and frame rate exactly. The next frame read is one of the new type. Raises "
           "IndexError past the list, RuntimeError with the platform's reason when the camera "
           "refuses (it then goes on in its previous format), Cam.UnpluggedError when it is "
           "gone.");
}

}  // namespace lumora::module
