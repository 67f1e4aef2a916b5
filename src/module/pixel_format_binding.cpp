// Cam.PixelFormat: one row of the pixel-format table, read-only, so that
// Python code (the kit) shapes and names frames by the same table as the
// engine and the providers instead of a copy of its own.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/joined_names.h"
#include "base/pixel_format_table.h"
#include "module/bindings.h"
#include "module/bound_classes.h"
#include "ops/v4l2_codes.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

// A row of the table; the table outlives every Python object.
struct PixelFormatRow {
  // Borrowed, and non-null in the rows made here: pixelFormat throws on a failed lookup before
  // wrapping, and pixelFormats wraps addresses of table elements. The accessors below therefore
  // dereference it without a check.
  const PixelFormatInfo* row;
};

// These names are part of what Python sees, through the layout property and the repr, so changing
// one changes the interface. The switch has no default, which lets a compiler that warns about
// unhandled enumerators point at a layout added without a name here.
const char* layoutName(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Packed422:
      return "packed422";
    case PixelLayout::Grey8:
      return "grey8";
    case PixelLayout::Grey16:
      return "grey16";
    case PixelLayout::Packed444A:
      return "packed444a";
    case PixelLayout::Packed888:
      return "packed888";
    case PixelLayout::SemiPlanar420:
      return "semiplanar420";
    case PixelLayout::Planar420:
      return "planar420";
    case PixelLayout::Compressed:
      return "compressed";
  }
  // Reached only by a value that no case names; such a row would show an empty layout instead of
  // raising.
  return "";
}

// Turns a failed lookup into a ValueError, so the wrapper handed to Python has a row behind it.
PixelFormatRow pixelFormat(const std::string& text) {
  const PixelFormatInfo* row = pixelFormatByText(text);
  if (row == nullptr) {
    // The list of known names is built from the table through the member pointer, so the message
    // follows the table when a row is added.
    throw py::value_error("unknown pixel format '" + text +
                          "'; known: " + joinedNames(kPixelFormats, &PixelFormatInfo::text));
  }
  return PixelFormatRow{row};
}

// Returned by value: the binding layer makes a new Python list on each call, so a caller may
// change its list without affecting the table or later calls.
std::vector<PixelFormatRow> pixelFormats() {
  std::vector<PixelFormatRow> rows;
  // The loop variable must stay a reference. With a copy, each wrapper would keep the address of a
  // loop local that is gone after its turn.
  for (const PixelFormatInfo& row : kPixelFormats) rows.push_back(PixelFormatRow{&row});
  return rows;
}

// The shape of a whole frame of this format and size, or None when its
// frames are bytes in one dimension (compressed, or 4:2:0 at an odd size).
std::optional<py::tuple> shapeOf(const PixelFormatRow& format, uint32_t width, uint32_t height) {
  // The byte count comes first because frameShape takes it as an input as well as the size.
  const uint64_t bytes = uncompressedFrameBytes(*format.row, width, height);
  const FrameShape shape = frameShape(format.row, width, height, bytes);
  // Either test alone gives None: no fixed byte count, or a shape with a single dimension. At 640
  // by 480, a packed 4:2:2 format gives (480, 640, 2) and a 4:2:0 format gives (720, 640), as 480
  // * 3 / 2 is 720.
  if (bytes == 0 || shape.dimensions == 1) return std::nullopt;
  py::tuple extents(shape.dimensions);
  // A new tuple of a given size starts with empty slots, so each one has to be filled before the
  // tuple reaches Python.
  for (uint8_t i = 0; i < shape.dimensions; ++i) extents[i] = py::int_(shape.extent[i]);
  return extents;
}

// A row with text YUY2 and layout packed422 reads "lumora.Cam.PixelFormat YUY2 packed422" between
// angle brackets.
std::string pixelFormatRepr(const PixelFormatRow& format) {
  // The first operand is made a std::string so that each + after it joins text; two plain
  // character pointers cannot be added.
  return std::string("<lumora.Cam.PixelFormat ") + format.row->text + " " +
         layoutName(format.row->layout) + ">";
}

}  // namespace

void bindPixelFormat(py::class_<Cam>& cam) {
  // No constructor is bound, so calling the class from Python raises TypeError and instances come
  // from the two static functions below. The class is registered ahead of them because signatures
  // are written when a function is bound, and an unregistered type would appear there under its
  // C++ name.
  py::class_<PixelFormatRow>(cam, "PixelFormat",
                             "One pixel format lumora knows, read-only: its FourCC text, codes "
                             "and how its frames lie in memory.")
      .def_property_readonly(
          "fourcc", [](const PixelFormatRow& f) { return std::string(f.row->text); },
          "FourCC text without padding, as frames name it: \"YUY2\", \"Y8\", \"NV12\".")
      .def_property_readonly(
          "subtype", [](const PixelFormatRow& f) { return f.row->subtype; },
          "First field of its media subtype (the four characters, first in the lowest byte).")
      .def_property_readonly(
          "v4l2Code", [](const PixelFormatRow& f) { return ops::v4l2CodeOf(*f.row); },
          "Its V4L2 pixel-format code; 0 when V4L2 has none of its own.")
      .def_property_readonly(
          "layout", [](const PixelFormatRow& f) { return layoutName(f.row->layout); },
          "How a frame's bytes lie: \"packed422\", \"grey8\", \"grey16\", \"packed444a\", "
          "\"packed888\", \"semiplanar420\", \"planar420\" or \"compressed\".")
      .def_property_readonly(
          "planes", [](const PixelFormatRow& f) { return f.row->planes; },
          "Planes of a frame; 0 for compressed formats.")
      .def_property_readonly(
          "bitsPerPixel", [](const PixelFormatRow& f) { return f.row->bitsPerPixel; },
          "Bits a pixel over all planes; 0 for compressed formats.")
      .def_property_readonly(
          "dtype",
          [](const PixelFormatRow& f) { return f.row->bytesPerSample == 2 ? "uint16" : "uint8"; },
          "Element type of a frame's array: \"uint8\" or \"uint16\".")
      .def_property_readonly(
          "compressed",
          [](const PixelFormatRow& f) { return f.row->layout == PixelLayout::Compressed; },
          "True for coded streams (MJPG, H264): frames are bytes in one dimension.")
      .def_property_readonly(
          "originalSetFormat", [](const PixelFormatRow& f) { return f.row->originalSetFormat; },
          "True when the original setFormat switches a camera to it (UYVY, Y8).")
      .def(
          "frameBytes",
          [](const PixelFormatRow& f, uint32_t width, uint32_t height) {
            // The unsigned parameters make the binding layer refuse a negative size with TypeError
            // before this runs. For a 16-bit packed 4:2:2 format, 640 by 480 comes to 614400
            // bytes.
            return uncompressedFrameBytes(*f.row, width, height);
          },
          py::arg("width"), py::arg("height"),
          "Bytes of one frame of that size; 0 for compressed formats, whose frames vary.")
      .def("shape", &shapeOf, py::arg("width"), py::arg("height"),
           "The shape of a frame of that size as readFrame's frames export it: (h, w, 2) for "
           "packed 4:2:2, (h, w) for Y8 and Y16, (h*3//2, w) for 4:2:0; None when its frames "
           "are bytes in one dimension (compressed, or 4:2:0 at an odd size).")
      .def("__repr__", &pixelFormatRepr);

  // The lookup passes the text on unchanged, with no trimming or change of case here.
  cam.def_static("pixelFormat", &pixelFormat, py::arg("fourcc"),
                 "The pixel format named by its FourCC text (exact, e.g. \"YUY2\", \"Y8\"); "
                 "raises ValueError, naming the known ones, for any other text.")
      .def_static("pixelFormats", &pixelFormats,
                  "Every pixel format lumora knows, as Cam.PixelFormat, in the table's order.");
}

}  // namespace lumora::module
