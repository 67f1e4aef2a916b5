// The bodies of the added camera methods (controls, native formats), shared
// by the module's camera (Cam) and the camera sessions (Cam.Session): each
// takes the operation to run without the interpreter lock and the words a
// caller is told when no camera is open ("no camera is open; call OpenDevice
// first" for Cam), and raises as the method documents.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ops/operations.h"

namespace lumora::module {

using ControlRead = std::function<ControlOutcome(uint32_t controlId)>;
using ControlWrite = std::function<ControlOutcome(uint32_t controlId, std::optional<long> value,
                                                  std::optional<bool> automatic)>;
pybind11::object getControlWith(const ControlRead& read, const char* notOpen, uint32_t controlId);
// Returns the control as the write left it, without reading it again.
pybind11::dict setControlWith(const ControlWrite& write, const char* notOpen, uint32_t controlId,
                              std::optional<int32_t> value, std::optional<bool> automatic);

std::vector<ops::NativeMode> nativeFormatsWith(const std::function<ops::NativeModesResult()>& list,
                                               const char* notOpen);
ops::NativeMode currentFormatWith(const std::function<ops::CurrentModeResult()>& current,
                                  const char* notOpen);
void selectFormatWith(const std::function<ops::SelectResult(uint32_t)>& select, const char* notOpen,
                      uint32_t index);

}  // namespace lumora::module
