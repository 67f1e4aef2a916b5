#include "module/pixel_arrays.h"

#include <pybind11/numpy.h>

#include <string>
#include <vector>

#include "convert/jpeg_encode.h"
#include "module/without_gil.h"

namespace py = pybind11;

namespace lumora::module {
namespace {

// Writes a shape as Python prints a tuple: "(480, 640, 3)", and "(5,)" with the trailing comma for
// a single extent.
std::string shapeText(const std::vector<py::ssize_t>& shape) {
  std::string text = "(";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + (shape.size() == 1 ? ",)" : ")");
}

[[noreturn]] void raise(py::handle type, const std::string& message) {
  PyErr_SetString(type.ptr(), message.c_str());
  throw py::error_already_set();
}

// The caller's array as the destination of a picture of `shape`: uint8,
// writable, that shape, each row's pixels side by side (rows may be apart,
// as in a slice of a larger array).
convert::Destination destinationIn(const py::array& out, const std::vector<py::ssize_t>& shape) {
  const std::string wanted = "out must be a writable uint8 array of shape " + shapeText(shape);
  std::vector<py::ssize_t> given(out.shape(), out.shape() + out.ndim());
  // Equal shapes also mean an equal number of dimensions, so the stride reads below stay within
  // the array's axes.
  if (!out.dtype().is(py::dtype::of<uint8_t>()) || given != shape) {
    throw py::value_error(wanted + ", not " + shapeText(given) + " " +
                          std::string(py::str(out.dtype())));
  }
  if (!out.writeable()) throw py::value_error(wanted + "; this one is read-only");
  const py::ssize_t channels = shape.size() == 3 ? shape[2] : 1;
  // For RGB 640 wide, pixels must be 3 bytes apart and rows at least 1920. A slice of every second
  // column has pixels 6 apart and is refused; so is an array flipped top to bottom, whose row
  // stride is negative and could not become the unsigned stride below.
  const bool pixelsTogether = out.strides(1) == channels && (channels == 1 || out.strides(2) == 1);
  if (!pixelsTogether || out.strides(0) < shape[1] * channels) {
    throw py::value_error(wanted + " whose rows each lie in one piece");
  }
  const size_t stride = static_cast<size_t>(out.strides(0));
  const size_t rowBytes = static_cast<size_t>(shape[1] * channels);
  // The last row counts only its own pixels, since a slice's memory may end there: 480 rows of
  // 1920 bytes at a stride of 3840 give 3840 * 479 + 1920 = 1841280. The height is at least 1, as
  // convertToArray refuses empty pictures, so the subtraction cannot wrap. The const_cast relies
  // on the writeable test above.
  return convert::Destination{static_cast<uint8_t*>(const_cast<void*>(out.data())), stride,
                              stride * static_cast<size_t>(shape[0] - 1) + rowBytes};
}

}  // namespace

py::object convertToArray(const convert::Source& source, convert::Target target,
                          const py::object& out, int scale, py::handle errorType) {
  if (!convert::isScale(scale)) {
    throw py::value_error("scale must be 1, 2, 4 or 8, not " + std::to_string(scale));
  }
  // Checked before the array is made: a frame of an absurd size, too few
  // bytes for its size, or a JPEG that cannot hold the picture its header
  // claims costs no allocation.
  const convert::ConvertStatus checked = convert::checkSource(source);
  if (!checked) raise(errorType, checked.reason);
  const convert::PictureSize picture = convert::scaledSize(source.width, source.height, scale);
  std::vector<py::ssize_t> shape{picture.height, picture.width};
  if (convert::channelsOf(target) == 3) shape.push_back(3);
  py::array array;
  if (out.is_none()) {
    array = py::array_t<uint8_t>(shape);
  } else if (py::isinstance<py::array>(out)) {
    array = py::reinterpret_borrow<py::array>(out);
  } else {
    throw py::value_error("out must be a numpy array, not " +
                          std::string(py::str(py::type::of(out).attr("__name__"))));
  }
  const convert::Destination destination = destinationIn(array, shape);
  // Held for the call: numpy refuses to resize an array whose buffer is out.
  const py::buffer_info hold = array.request(true);
  // Other threads run meanwhile; withoutGil takes the lock back in plain
  // code, so a daemon thread converting at the interpreter's exit ends
  // quietly instead of aborting the process.
  const convert::ConvertStatus status =
      withoutGil([&] { return convert::convertFrame(source, target, scale, destination); });
  if (!status) raise(errorType, status.reason);
  return std::move(array);
}

py::bytes encodeToJpeg(const convert::Source& source, int quality, int scale,
                       py::handle errorType) {
  std::vector<uint8_t> jpeg;
  const convert::ConvertStatus status = withoutGil(
      [&] { return convert::encodeJpeg(source, convert::JpegOptions{quality, scale}, &jpeg); });
  if (status.failure == convert::Failure::kBadOption) throw py::value_error(status.reason);
  if (!status) raise(errorType, status.reason);
  return py::bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

uint32_t fourccOfText(const std::string& text) {
  if (text.empty() || text.size() > 4) return 0;
  char code[4] = {' ', ' ', ' ', ' '};
  for (size_t i = 0; i < text.size(); ++i) {
    // The range leaves out the space, so only the padding added here can hold one: "Y8" becomes
    // 'Y', '8' and two spaces, while "Y 8" or an already padded "Y8  " gives 0. Bytes of non-ASCII
    // text fail one of the two comparisons whether char is signed or not.
    if (text[i] < 0x21 || text[i] > 0x7e) return 0;
    code[i] = text[i];
  }
  return convert::fourcc(code[0], code[1], code[2], code[3]);
}

}  // namespace lumora::module
