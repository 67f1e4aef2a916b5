// Cam.readFrame: argument checks, the operation without the interpreter
// lock, and the outcome as a Cam.Frame, None or an exception.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <functional>

#include "module/bound_classes.h"
#include "ops/operations.h"

namespace lumora::module {

// Longest wait readFrame accepts. Every other operation waits for it (they
// never overlap), so a longer one would stall them for longer.
constexpr uint32_t kMaxReadFrameTimeoutMs = 10000;

// The unsigned time-out makes the binding layer refuse negative numbers and
// non-integers with TypeError before the body runs. `out`: None, or a
// writable buffer the frame is copied (or converted) into. `convertTo`:
// None, or "RGB", "BGR", "GREY" in any case, checked before any wait.
pybind11::typing::Optional<Frame> readFrame(Cam&, uint32_t timeoutMs, pybind11::object out,
                                            pybind11::object convertTo);

// What the module's camera says when no camera is open, after the method's
// name and a colon; a session says its own.
inline constexpr const char* kNoCameraOpen = "no camera is open; call OpenDevice first";

// The same for any camera: `read` is the operation, run without the
// interpreter lock; `notOpen` what a caller is told when it finds no camera.
using FrameReading =
    std::function<ops::ReadFrameResult(uint32_t timeoutMs, const ops::ReadDestination&)>;
pybind11::typing::Optional<Frame> readFrameWith(const FrameReading& read, const char* notOpen,
                                                uint32_t timeoutMs, pybind11::object out,
                                                pybind11::object convertTo);

}  // namespace lumora::module
