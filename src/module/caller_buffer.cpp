#include "module/caller_buffer.h"

#include <cstring>

namespace py = pybind11;

namespace lumora::module {

namespace {

// The frame's items are unsigned: 8-bit samples and bytes, or 16-bit samples
// in the machine's order.
bool unsignedItemOf(const char* format, Py_ssize_t itemBytes) {
  if (format == nullptr) return itemBytes == 1;
  // A big-endian mark is not skipped, so "<H" passes with two-byte items while ">H" is refused.
  if (*format == '@' || *format == '=' || *format == '<') ++format;
  if (itemBytes == 1) return std::strcmp(format, "B") == 0;
  if (itemBytes == 2) return std::strcmp(format, "H") == 0;
  return false;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

}  // namespace

std::string describeShape(const FrameShape& shape) {
  std::string text = "(";
  for (uint8_t d = 0; d < shape.dimensions; ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(shape.extent[d]);
  }
  // One dimension keeps Python's tuple comma, as in "(614400,) uint8".
  if (shape.dimensions == 1) text += ",";
  return text + ") " + (shape.bytesPerSample == 2 ? "uint16" : "uint8");
}

CallerBuffer::CallerBuffer(py::handle object) {
  // The request tolerates read-only and strided memory, so those cases reach the checks below and
  // get their own messages.
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_RECORDS_RO) != 0) {
    view_.obj = nullptr;
    PyErr_Clear();
    raise(PyExc_TypeError,
          std::string("readFrame: out must be a writable buffer such as a numpy array or a "
                      "bytearray, not ") +
              Py_TYPE(object.ptr())->tp_name);
  }
  std::string problem;
  if (view_.readonly) {
    problem = "readFrame: out is read-only";
  } else if (!PyBuffer_IsContiguous(&view_, 'C')) {
    problem = "readFrame: out must be C-contiguous";
  } else if (!unsignedItemOf(view_.format, view_.itemsize)) {
    problem = std::string("readFrame: out must hold uint8 or uint16 items, not '") +
              (view_.format != nullptr ? view_.format : "?") + "'";
  } else if (view_.ndim > 3) {
    problem = "readFrame: out has " + std::to_string(view_.ndim) + " dimensions, at most 3";
  }
  if (!problem.empty()) {
    // A constructor that throws never reaches the destructor, so the export is released here; the
    // message already holds its own copy of the format text.
    PyBuffer_Release(&view_);
    raise(PyExc_ValueError, problem);
  }
  flat_ = view_.ndim <= 1 && view_.itemsize == 1;
  shape_.dimensions = static_cast<uint8_t>(view_.ndim == 0 ? 1 : view_.ndim);
  shape_.bytesPerSample = static_cast<uint8_t>(view_.itemsize);
  for (int d = 0; d < view_.ndim; ++d) shape_.extent[d] = static_cast<uint64_t>(view_.shape[d]);
  // A zero-dimensional buffer holds one item and is recorded as one dimension of extent 1.
  if (view_.ndim == 0) shape_.extent[0] = 1;
}

CallerBuffer::~CallerBuffer() {
  if (view_.obj != nullptr) PyBuffer_Release(&view_);
}

std::string CallerBuffer::describe() const {
  return describeShape(shape_);
}

}  // namespace lumora::module
