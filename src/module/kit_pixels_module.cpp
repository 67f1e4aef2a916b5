// lumora_kit._pixels: the converters for the kit, on any buffer of frame
// bytes (a Frame's image, bytes read from a file). The kit's
// ConversionError is what they raise, so kit users catch one type.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "module/pixel_arrays.h"

namespace py = pybind11;

namespace lumora::module {
namespace {

constexpr int kDefaultJpegQuality = 85;
constexpr uint32_t kMJPG = convert::fourcc('M', 'J', 'P', 'G');

// A bare handle owns nothing: module init releases one reference into it and nothing gives it
// back, so no destructor touches Python after the interpreter has shut down.
py::handle conversionErrorType;

// A C-contiguous read-only view of an object's bytes, released on scope exit.
class ReadableBytes {
 public:
  explicit ReadableBytes(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
      // The failed request leaves a Python error pending; it is dropped because the ValueError
      // below takes its place. As the constructor throws, the destructor does not run, so a view
      // that was never filled is not released.
      PyErr_Clear();
      throw py::value_error(
          "the frame's data must be a C-contiguous buffer (bytes, bytearray, "
          "memoryview or numpy array), not " +
          std::string(py::str(py::type::of(data).attr("__name__"))));
    }
  }
  ~ReadableBytes() { PyBuffer_Release(&view_); }
  // A copy would release the same view a second time.
  ReadableBytes(const ReadableBytes&) = delete;
  ReadableBytes& operator=(const ReadableBytes&) = delete;

  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  // `len` counts bytes, not items, so an array of wider items gives its full size in memory.
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

[[noreturn]] void raise(const std::string& message) {
  PyErr_SetString(conversionErrorType.ptr(), message.c_str());
  throw py::error_already_set();
}

// The source the arguments describe; an MJPG frame given no size takes its
// JPEG's.
convert::Source sourceOf(const ReadableBytes& bytes, int width, int height,
                         const std::string& pixelFormat) {
  // Zero means only that the text cannot be a FourCC. A well-formed code that no converter
  // handles, such as "ABCD", passes this test and is left to the conversion.
  const uint32_t code = fourccOfText(pixelFormat);
  if (code == 0) {
    raise("cannot convert " + py::repr(py::str(pixelFormat)).cast<std::string>() +
          " frames; known: " + convert::convertibleFormats());
  }
  convert::Source source{bytes.data(), bytes.size(), width, height, code};
  // The size is needed before decoding because convertToArray shapes the output array from it.
  // Only 0 x 0 asks for the JPEG's own size; 640 x 0 is passed on as given.
  if (code == kMJPG && width == 0 && height == 0) {
    convert::PictureSize size;
    const convert::ConvertStatus status = convert::readJpegSize(source, &size);
    if (!status) raise(status.reason);
    source.width = size.width;
    source.height = size.height;
  }
  return source;
}

convert::Target targetOf(const std::string& name) {
  if (name == "rgb") return convert::Target::kRGB;
  if (name == "bgr") return convert::Target::kBGR;
  if (name == "grey") return convert::Target::kGrey;
  throw py::value_error("target is 'rgb', 'bgr' or 'grey', not '" + name + "'");
}

}  // namespace
}  // namespace lumora::module

PYBIND11_MODULE(_pixels, m) {
  using namespace lumora::module;
  namespace convert = lumora::convert;
  m.doc() = "The kit's converters (libyuv, libjpeg-turbo); see lumora_kit.convert.";
  conversionErrorType =
      py::object(py::module_::import("lumora_kit.errors").attr("ConversionError")).release();
  m.def(
      "to_array",
      [](const py::object& data, int width, int height, const std::string& pixelFormat,
         const std::string& target, const py::object& out, int scale) {
        const ReadableBytes bytes(data);
        return convertToArray(sourceOf(bytes, width, height, pixelFormat), targetOf(target), out,
                              scale, conversionErrorType);
      },
      py::arg("data"), py::arg("width"), py::arg("height"), py::arg("pixel_format"),
      py::arg("target"), py::arg("out") = py::none(), py::arg("scale") = 1);
  m.def(
      "to_jpeg",
      [](const py::object& data, int width, int height, const std::string& pixelFormat, int quality,
         int scale) {
        const ReadableBytes bytes(data);
        return encodeToJpeg(sourceOf(bytes, width, height, pixelFormat), quality, scale,
                            conversionErrorType);
      },
      py::arg("data"), py::arg("width"), py::arg("height"), py::arg("pixel_format"),
      py::arg("quality") = kDefaultJpegQuality, py::arg("scale") = 1);
  m.attr("MAX_SIDE") = convert::kMaxPictureSide;
  m.def("known_formats", [] {
    py::list names;
    std::string all = convert::convertibleFormats();
    size_t start = 0;
    while (start < all.size()) {
      const size_t end = all.find(", ", start);
      names.append(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return py::tuple(names);
  });
}
