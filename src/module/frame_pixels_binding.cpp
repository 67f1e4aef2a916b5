// Cam.Frame's conversions: toRGB, toBGR, toGrey into numpy arrays, toJPEG
// into bytes; and Cam.ConversionError, what they raise for a frame that
// cannot be converted. Registered after the frame's other members. The
// frame object keeps its block alive while the interpreter lock is released
// for the conversion.
#include <pybind11/pybind11.h>

#include "module/bindings.h"
#include "module/bound_classes.h"
#include "module/exception_type.h"
#include "module/pixel_arrays.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

constexpr int kDefaultJpegQuality = 85;

// The exception type, kept for the methods (the module lives as long as the
// interpreter, and with it Cam).
py::handle conversionErrorType;

py::object toArray(const Frame& frame, convert::Target target, const py::object& out, int scale) {
  return convertToArray(ops::pixelSourceOf(frame.data(), frame.size, frame.description), target,
                        out, scale, conversionErrorType);
}

}  // namespace

void bindFramePixels(py::handle camScope) {
  py::object error =
      bindCamException(camScope, "ConversionError", PyExc_ValueError,
                       "A frame cannot be converted: its pixel format is not one the "
                       "converters know, or its bytes are short, truncated or corrupt. The "
                       "message names the reason.");
  conversionErrorType = error.release();

  auto frame = py::reinterpret_borrow<py::class_<Frame>>(camScope.attr("Frame"));
  frame
      .def(
          "toRGB",
          [](const Frame& f, const py::object& out, int scale) {
            return toArray(f, convert::Target::kRGB, out, scale);
          },
          py::arg("out") = py::none(), py::kw_only(), py::arg("scale") = 1,
          "The frame as a (height, width, 3) uint8 numpy array in R, G, B order. `out`: an "
          "array of that shape to fill instead of a new one. `scale`: 1, 2, 4 or 8, the "
          "picture at that fraction of the frame's size (MJPG decodes scaled, at a fraction of "
          "the work). Other Python threads run meanwhile. Raises Cam.ConversionError for a "
          "frame that cannot be converted, ValueError for a wrong `out` or `scale`.")
      .def(
          "toBGR",
          [](const Frame& f, const py::object& out, int scale) {
            return toArray(f, convert::Target::kBGR, out, scale);
          },
          py::arg("out") = py::none(), py::kw_only(), py::arg("scale") = 1,
          "The frame as a (height, width, 3) uint8 numpy array in B, G, R order, as OpenCV "
          "takes it; otherwise like toRGB.")
      .def(
          "toGrey",
          [](const Frame& f, const py::object& out, int scale) {
            return toArray(f, convert::Target::kGrey, out, scale);
          },
          py::arg("out") = py::none(), py::kw_only(), py::arg("scale") = 1,
          "The frame's luma as a (height, width) uint8 numpy array (an MJPG frame decodes its "
          "luminance only); otherwise like toRGB.")
      .def(
          "toJPEG",
          [](const Frame& f, int quality, int scale) {
            return encodeToJpeg(ops::pixelSourceOf(f.data(), f.size, f.description), quality, scale,
                                conversionErrorType);
          },
          py::kw_only(), py::arg("quality") = kDefaultJpegQuality, py::arg("scale") = 1,
          "The frame as JPEG bytes, `quality` 1 to 100, at 1/`scale` of its size. An MJPG "
          "frame at scale 1 is returned as it came. Raises Cam.ConversionError for a frame "
          "that cannot be converted, ValueError for a wrong `quality` or `scale`.");
}

}  // namespace lumora::module
