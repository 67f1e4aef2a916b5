// Cam: opens the one camera and works with it. The original methods take
// their parameters by position only (registered without names); the methods
// added after them take keywords and raise exceptions.
#include <pybind11/typing.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/python_text.h"
#include "module/read_frame.h"
#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

constexpr size_t kPixelFormatBytes = 5;  // four characters and their terminator
constexpr size_t kUVCPropFields = 7;

py::tuple openDevice(Cam&, uint32_t deviceIndex) {
  return py::make_tuple(withoutGil([&] { return ops::openDevice(deviceIndex); }));
}

// Taking a std::wstring makes the binding layer refuse None and bytes before
// the operation runs; the operation gets the text zero-terminated.
py::tuple setFormat(Cam&, uint32_t width, uint32_t height, const std::wstring& pixelFormat) {
  return py::make_tuple(
      withoutGil([&] { return ops::setFormat(width, height, pixelFormat.c_str()); }));
}

py::tuple getFormat(Cam&) {
  const std::optional<ops::FormatResult> format = withoutGil([] { return ops::getFormat(); });
  if (!format) return py::make_tuple(py::none(), py::none());
  return py::make_tuple(true, format->width, format->height);
}

py::tuple getCameraProperties(Cam&, uint32_t formatIndex) {
  const std::optional<ops::CameraProperties> properties =
      withoutGil([&] { return ops::getCameraProperties(formatIndex); });
  if (!properties) return py::make_tuple(py::none(), py::none(), py::none(), py::none());
  static_assert(sizeof properties->pixelFormat == kPixelFormatBytes);
  return py::make_tuple(decodeUtf8Replace(properties->pixelFormat, kPixelFormatBytes),
                        properties->width, properties->height, properties->fps);
}

py::tuple closeDevice(Cam&) {
  return py::make_tuple(withoutGil([] { return ops::camCloseDevice(); }));
}

py::tuple getframe(Cam&) {
  const ops::FrameResult frame = withoutGil([] { return ops::getframe(); });
  if (frame.code != Ok) {
    return py::make_tuple(py::none(), py::none(), py::none(), py::none(), frame.code);
  }
  static_assert(sizeof frame.pixelFormat == kPixelFormatBytes);
  return py::make_tuple(frame.width, frame.height,
                        decodeUtf8Replace(frame.pixelFormat, kPixelFormatBytes), frame.size,
                        frame.code);
}

// `prop` is the caller's own object: the operation fills it in place. A None
// for it fails the reference conversion, so the body never sees a missing
// record. Other threads may touch `prop` while the operation runs without the
// interpreter lock, so it works on a copy that is written back after.
py::tuple getUVCControl(Cam&, uint32_t controlId, UVCProp& prop) {
  UVCProp filled = prop;
  const Result code = withoutGil([&] { return ops::getUVCControl(controlId, filled); });
  prop = filled;
  if (code != Ok) {
    py::tuple failure(1 + kUVCPropFields);
    failure[0] = py::str("Others");
    for (size_t i = 1; i <= kUVCPropFields; ++i) failure[i] = py::none();
    return failure;
  }
  return py::make_tuple("Ok", prop.id, prop.min, prop.max, prop.cur, prop.step, prop.default_val,
                        prop.automan);
}

py::tuple setUVCControl(Cam&, uint32_t controlId, int32_t value, bool modeSwitch) {
  return py::make_tuple(
      withoutGil([&] { return ops::setUVCControl(controlId, value, modeSwitch); }));
}

void setConsoleTrace(bool enabled) {
  ops::setConsoleTrace(enabled);
}

}  // namespace

void bindCam(py::module_& m) {
  py::class_<Cam> cam(m, "Cam");
  cam.def(py::init<>())
      .def("OpenDevice", &openDevice, "Open a device")
      .def("setFormat", &setFormat, "Set the device format")
      .def("getFormat", &getFormat, "Get the format information")
      .def("getCameraProperties", &getCameraProperties, "Get camera properties")
      .def("closeDevice", &closeDevice, "Close the device")
      .def("getframe", &getframe, "Get the current frame")
      .def("getUVCControl", &getUVCControl, "Get UVC control")
      .def("setUVCControl", &setUVCControl, "Set UVC control");

  // Added after the original methods.
  bindFrame(cam);
  bindUnpluggedError(cam);
  cam.def("readFrame", &readFrame, py::arg("timeoutMs") = 100, py::kw_only(),
          py::arg("out") = py::none(), py::arg("convert") = py::none(),
          "Wait up to timeoutMs milliseconds (at most 10000) for a frame and return the newest "
          "one not returned before (by readFrame or getframe) as a Cam.Frame, or None when "
          "none arrived in time. Raises RuntimeError when no camera is open. With out, a "
          "writable buffer of the frame's shape or a flat buffer of at least its bytes, the "
          "frame is copied into out and the Cam.Frame shows that memory; ValueError when it "
          "does not fit (the frame is kept for the next call). With convert, \"RGB\", "
          "\"BGR\" or \"GREY\" (any case), the frame is converted instead of copied: its "
          "pixelFormat is \"RGB\", \"BGR\" or \"Y8\" and its shape (height, width, 3) or "
          "(height, width); a frame that cannot be converted raises Cam.ConversionError and is "
          "dropped.")
      .def_static("setConsoleTrace", &setConsoleTrace, py::arg("enabled"),
                  "Switch the progress lines that every operation writes to standard output on "
                  "or off, for the whole process. On at start. The debugger channel is not "
                  "affected.");
  bindControls(cam);
  bindPixelFormat(cam);
  bindFramePixels(cam);
  bindNativeFormats(cam);
  bindDeviceIdentities(cam);
  bindBandwidthError(cam);
  bindSession(cam);
}

}  // namespace lumora::module
