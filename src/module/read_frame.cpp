#include "module/read_frame.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

}  // namespace

py::typing::Optional<Frame> readFrame(Cam&, uint32_t timeoutMs, py::object out) {
  if (timeoutMs > kMaxReadFrameTimeoutMs) {
    throw py::value_error("readFrame: timeoutMs must be at most " +
                          std::to_string(kMaxReadFrameTimeoutMs) + " (10 s), got " +
                          std::to_string(timeoutMs));
  }
  std::shared_ptr<const CallerBuffer> buffer;
  ops::ReadDestination destination;
  // The frame `out` could not take, kept for the message.
  FrameShape refused;
  if (!out.is_none()) {
    buffer = std::make_shared<const CallerBuffer>(out);
    destination.bytes = buffer->data();
    destination.capacity = buffer->bytes();
    destination.fits = [&buffer = *buffer, &refused](const FrameDescription& description,
                                                     uint32_t length) {
      refused = ops::frameShapeOf(description, length);
      return buffer.fits(refused);
    };
  }
  ops::ReadFrameResult result = withoutGil([&] { return ops::readFrame(timeoutMs, destination); });
  switch (result.outcome) {
    case ops::ReadOutcome::Frame:
      return py::cast(
          Frame{std::move(result.frame), std::move(buffer), result.description, result.size});
    case ops::ReadOutcome::NotOpen:
      throw std::runtime_error("readFrame: no camera is open; call OpenDevice first");
    case ops::ReadOutcome::Unplugged:
      raise(py::type::of<Cam>().attr("UnpluggedError").ptr(),
            "readFrame: the camera was unplugged; close it and open one that is there");
    case ops::ReadOutcome::NoMemory:
      raise(PyExc_MemoryError, "readFrame: no memory for the frame's copy");
    case ops::ReadOutcome::DoesNotFit:
      // The frame stays the newest: the next call with room for it gets it.
      raise(PyExc_ValueError, "readFrame: out is " + buffer->describe() + ", the frame " +
                                  describeShape(refused) + " (" +
                                  std::to_string(ops::shapeBytes(refused)) +
                                  " bytes): out must have the frame's shape, or be a flat "
                                  "buffer of at least its bytes");
    case ops::ReadOutcome::TimedOut:
      break;
  }
  return py::none();
}

}  // namespace lumora::module
