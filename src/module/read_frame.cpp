/*
 * Checks a frame request from Python, runs the read without the interpreter lock and turns its
 * outcome into a frame, None or an exception. Both the module's camera and other callers go
 * through readFrameWith, which differs between them only in the operation it is given and the text
 * for a camera that is not open. Arguments are examined before the wait, and Python objects are
 * touched only while the lock is held. The caller's buffer is kept alive from before the read
 * until the returned frame lets go of it.
 */
#include "module/read_frame.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "module/without_gil.h"
#include "ops/operations.h"

namespace py = pybind11;

namespace lumora::module {

namespace {

// Sets the Python error and throws the exception that carries it, so the lock must be held. As it
// never returns, the cases that end in it need no break.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// What `convert` may name, any case, and the target each one is.
struct ConvertChoice {
  // Must be in upper case: the caller's text is raised to upper case before the comparison, so a
  // lower-case entry would never match.
  const char* name;
  convert::Target target;
};
constexpr ConvertChoice kConvertChoices[] = {
    {"RGB", convert::Target::kRGB},
    {"BGR", convert::Target::kBGR},
    {"GREY", convert::Target::kGrey},
};

// An empty result means no conversion. "grey" becomes "GREY" and matches, while "gray" becomes
// "GRAY", matches nothing and ends in the ValueError, as does an object that is not a string.
std::optional<convert::Target> convertTargetOf(const py::object& choice) {
  if (choice.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(choice)) {
    const std::string upper = py::str(choice.attr("upper")()).cast<std::string>();
    for (const ConvertChoice& known : kConvertChoices) {
      if (upper == known.name) return known.target;
    }
  }
  throw py::value_error(
      "readFrame: convert must be \"RGB\", \"BGR\" or \"GREY\" (any case) or "
      "None, not " +
      py::repr(choice).cast<std::string>());
}

}  // namespace

py::typing::Optional<Frame> readFrame(Cam&, uint32_t timeoutMs, py::object out,
                                      py::object convertTo) {
  return readFrameWith(
      [](uint32_t timeout, const ops::ReadDestination& destination) {
        return ops::readFrame(timeout, destination);
      },
      kNoCameraOpen, timeoutMs, std::move(out), std::move(convertTo));
}

py::typing::Optional<Frame> readFrameWith(const FrameReading& read, const char* notOpen,
                                          uint32_t timeoutMs, py::object out,
                                          py::object convertTo) {
  // The limit itself is accepted: 10000 passes and 10001 raises.
  if (timeoutMs > kMaxReadFrameTimeoutMs) {
    throw py::value_error("readFrame: timeoutMs must be at most " +
                          std::to_string(kMaxReadFrameTimeoutMs) + " (10 s), got " +
                          std::to_string(timeoutMs));
  }
  // Stays null without `out`. Otherwise it must outlive the read, because the destination only
  // borrows its memory.
  std::shared_ptr<const CallerBuffer> buffer;
  ops::ReadDestination destination;
  // Parsed before the buffer is taken, so a wrong `convert` raises without `out` being touched.
  destination.convert = convertTargetOf(convertTo);
  if (!out.is_none()) {
    buffer = std::make_shared<const CallerBuffer>(out);
    destination.bytes = buffer->data();
    destination.capacity = buffer->bytes();
    destination.shape = buffer->shape();
  }
  // `read` runs without the interpreter lock and must not use Python objects; the switch below
  // runs with the lock held again.
  ops::ReadFrameResult result = withoutGil([&] { return read(timeoutMs, destination); });
  switch (result.outcome) {
    case ops::ReadOutcome::Frame:
      // The frame takes over the hold on the caller's buffer, so its pixels stay valid even if the
      // caller drops `out`.
      return py::cast(
          Frame{std::move(result.frame), std::move(buffer), result.description, result.size});
    case ops::ReadOutcome::NotOpen:
      throw std::runtime_error(std::string("readFrame: ") + notOpen);
    case ops::ReadOutcome::Unplugged:
      raise(py::type::of<Cam>().attr("UnpluggedError").ptr(),
            "readFrame: the camera was unplugged; close it and open one that is there");
    case ops::ReadOutcome::NoBandwidth:
      raise(py::type::of<Cam>().attr("BandwidthError").ptr(),
            "readFrame: the camera's stream could not start: the USB controller has no "
            "bandwidth left for it (ENOSPC); a compressed mode such as MJPG, a lower frame "
            "rate or size, or another USB port or controller helps");
    case ops::ReadOutcome::NoMemory:
      raise(PyExc_MemoryError, "readFrame: no memory for the frame's copy");
    case ops::ReadOutcome::NotConverted:
      // The frame is gone; the next call takes the next one.
      raise(py::type::of<Cam>().attr("ConversionError").ptr(),
            "readFrame: the frame cannot be converted: " + result.conversion.reason);
    // Expects a caller's buffer: `buffer` is dereferenced unchecked, so an operation may give this
    // outcome only when the destination was filled from `out`.
    case ops::ReadOutcome::DoesNotFit:
      // The frame stays the newest: the next call with room for it gets it.
      raise(PyExc_ValueError,
            "readFrame: out is " + buffer->describe() +
                (destination.convert ? ", the converted frame " : ", the frame ") +
                describeShape(result.refused) + " (" +
                std::to_string(ops::shapeBytes(result.refused)) +
                " bytes): out must have the frame's shape, or be a flat "
                "buffer of at least its bytes");
    // A time-out is no error: it leaves the switch and becomes None.
    case ops::ReadOutcome::TimedOut:
      break;
  }
  return py::none();
}

}  // namespace lumora::module
