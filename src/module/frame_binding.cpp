// Cam.Frame: one frame handed over by Cam.readFrame. It shares the engine's
// block (no copy), or shows the caller's memory it was written into (`out`),
// and keeps either alive for as long as the object, or any view of its
// buffer, lives; read-only, like the block. Created and destroyed on
// interpreter threads with the interpreter lock held.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/pixel_format_table.h"
#include "module/bindings.h"
#include "module/bound_classes.h"
#include "ops/frames.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

std::string pixelFormatText(const Frame& frame) {
  return frame.description.format.pixelFormat;
}

// Rows of pixels for an uncompressed frame whose length fits its size
// exactly, in the table's shape for its format; the bytes as they are
// otherwise (compressed formats, or a frame that does not match its size).
py::buffer_info frameBuffer(const Frame& frame) {
  const FrameShape shape = ops::frameShapeOf(frame.description, frame.size);
  auto* data = const_cast<uint8_t*>(frame.data());  // exported read-only
  const std::string format = shape.bytesPerSample == 2 ? py::format_descriptor<uint16_t>::format()
                                                       : py::format_descriptor<uint8_t>::format();
  std::vector<py::ssize_t> extents;
  std::vector<py::ssize_t> strides;
  for (uint8_t i = 0; i < shape.dimensions; ++i) {
    extents.push_back(static_cast<py::ssize_t>(shape.extent[i]));
    strides.push_back(static_cast<py::ssize_t>(shape.stride[i]));
  }
  return py::buffer_info(data, shape.bytesPerSample, format, shape.dimensions, std::move(extents),
                         std::move(strides), /*readonly=*/true);
}

const char* captureTimeSourceText(const Frame& frame) {
  return frame.description.deviceClock ? "device" : "arrival";
}

std::string frameRepr(const Frame& frame) {
  const ops::FrameFacts& description = frame.description;
  return "<lumora.Cam.Frame " + std::to_string(description.width) + "x" +
         std::to_string(description.height) + " " + pixelFormatText(frame) + " #" +
         std::to_string(description.sequence) + ">";
}

}  // namespace

void bindFrame(py::handle camScope) {
  py::class_<Frame>(camScope, "Frame", py::buffer_protocol(),
                    "One captured frame, read-only. numpy.asarray(frame) and memoryview(frame) "
                    "share its memory without copying.")
      .def_buffer(&frameBuffer)
      .def_property_readonly(
          "width", [](const Frame& f) { return f.description.width; }, "Width in pixels.")
      .def_property_readonly(
          "height", [](const Frame& f) { return f.description.height; }, "Height in pixels.")
      .def_property_readonly(
          "pixelFormat", [](const Frame& f) { return pixelFormatText(f); },
          "Pixel format as FourCC text, e.g. \"YUY2\", \"Y8\", \"NV12\", \"MJPG\"; \"????\" "
          "when the format has no FourCC.")
      .def_property_readonly(
          "size", [](const Frame& f) { return f.size; }, "Length in bytes.")
      .def_property_readonly(
          "sequence", [](const Frame& f) { return f.description.sequence; },
          "Number of the frame in its streaming run, from 0.")
      .def_property_readonly(
          "timestamp", [](const Frame& f) { return f.description.timestamp; },
          "Arrival time in seconds on the clock of time.monotonic().")
      .def_property_readonly(
          "captureTime", [](const Frame& f) { return f.description.captureTime; },
          "Capture time in seconds on the clock of time.monotonic(): the driver's own "
          "timestamp where it has one on that clock, else the arrival time.")
      .def_property_readonly(
          "captureTimeSource", [](const Frame& f) { return captureTimeSourceText(f); },
          "\"device\" when captureTime is the driver's own timestamp, \"arrival\" when it is "
          "the arrival time.")
      .def("__repr__", &frameRepr);
}

}  // namespace lumora::module
