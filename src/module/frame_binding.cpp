// Cam.Frame: one frame handed over by Cam.readFrame. It shares the engine's
// block (no copy) and keeps it alive for as long as the object, or any view
// of its buffer, lives; read-only, like the block. Created and destroyed on
// interpreter threads; the block's count is atomic, so a frame may be let go
// of on any thread.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <utility>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "ops/frames.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

const char* pixelFormatText(const FrameBlock& block) {
  return ops::pixelLayoutOf(block).pixelFormat;
}

// Rows of pixels for an uncompressed frame whose length fits its size
// exactly; the bytes as they are otherwise (compressed formats, or a frame
// that does not match its size).
py::buffer_info frameBuffer(const Frame& frame) {
  const FrameBlock& block = *frame.block;
  const FrameDescription& description = block.description();
  const ops::PixelLayout layout = ops::pixelLayoutOf(block);
  auto* data = const_cast<uint8_t*>(block.data());  // exported read-only
  const auto width = static_cast<py::ssize_t>(description.width);
  const auto height = static_cast<py::ssize_t>(description.height);
  if (layout.bytesPerSample != 0 && width > 0 && height > 0) {
    const py::ssize_t sampleBytes = layout.bytesPerSample;
    const py::ssize_t samples = layout.samplesPerPixel;
    const py::ssize_t rowBytes = width * samples * sampleBytes;
    if (rowBytes * height == static_cast<py::ssize_t>(block.size())) {
      const std::string format = sampleBytes == 2 ? py::format_descriptor<uint16_t>::format()
                                                  : py::format_descriptor<uint8_t>::format();
      if (samples == 1) {
        return py::buffer_info(data, sampleBytes, format, 2, {height, width},
                               {rowBytes, sampleBytes}, /*readonly=*/true);
      }
      return py::buffer_info(data, sampleBytes, format, 3, {height, width, samples},
                             {rowBytes, samples * sampleBytes, sampleBytes}, /*readonly=*/true);
    }
  }
  const auto size = static_cast<py::ssize_t>(block.size());
  return py::buffer_info(data, 1, py::format_descriptor<uint8_t>::format(), 1, {size}, {1},
                         /*readonly=*/true);
}

std::string frameRepr(const Frame& frame) {
  const FrameDescription& description = frame.block->description();
  return "<lumora.Cam.Frame " + std::to_string(description.width) + "x" +
         std::to_string(description.height) + " " + pixelFormatText(*frame.block) + " #" +
         std::to_string(description.sequence) + ">";
}

}  // namespace

void bindFrame(py::handle camScope) {
  py::class_<Frame>(camScope, "Frame", py::buffer_protocol(),
                    "One captured frame, read-only. numpy.asarray(frame) and memoryview(frame) "
                    "share its memory without copying.")
      .def_buffer(&frameBuffer)
      .def_property_readonly(
          "width", [](const Frame& f) { return f.block->description().width; }, "Width in pixels.")
      .def_property_readonly(
          "height", [](const Frame& f) { return f.block->description().height; },
          "Height in pixels.")
      .def_property_readonly(
          "pixelFormat", [](const Frame& f) { return std::string(pixelFormatText(*f.block)); },
          "Pixel format code, e.g. \"UYVY\", \"Y8\", \"MJPG\"; empty when unknown.")
      .def_property_readonly(
          "size", [](const Frame& f) { return f.block->size(); }, "Length in bytes.")
      .def_property_readonly(
          "sequence", [](const Frame& f) { return f.block->description().sequence; },
          "Number of the frame in its streaming run, from 0.")
      .def_property_readonly(
          "timestamp", [](const Frame& f) { return f.block->description().timestamp; },
          "Arrival time in seconds on the clock of time.monotonic().")
      .def("__repr__", &frameRepr);
}

}  // namespace lumora::module
