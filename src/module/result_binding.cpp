// Result: the classic binding-layer enumeration of the unscoped enum, without
// arithmetic. That gives what callers rely on: members equal to their ints
// and hashed like them, Result(n), .name and .value, and no ordering. (An
// enum.IntEnum would add ordering; an enum.Enum would stop comparing equal to
// ints.) Members stay inside the class; none is exported to the module.
#include "common/result.h"
#include "module/bindings.h"

namespace py = pybind11;

namespace lumora::module {

void bindResult(py::module_& m) {
  py::enum_<Result>(m, "Result")
      .value("Ok", Ok)
      .value("NotInitialized", NotInitialized)
      .value("NotDeInitialized", NotDeInitialized)
      .value("InvalidFrameType", InvalidFrameType)
      .value("NoStreaming", NoStreaming)
      .value("AlreadyStreaming", AlreadyStreaming)
      .value("InvalidNode", InvalidNode)
      .value("CameraNotOpened", CameraNotOpened)
      .value("InvalidDeviceIndex", InvalidDeviceIndex)
      .value("NoDeviceConnected", NoDeviceConnected)
      .value("NoPropertyValueGet", NoPropertyValueGet)
      .value("NoPropertyValueSet", NoPropertyValueSet)
      .value("SysCallFail", SysCallFail)
      .value("InvalidValue", InvalidValue)
      .value("HidWriteFail", HidWriteFail)
      .value("HidReadFail", HidReadFail)
      .value("UVCOpenFail", UVCOpenFail)
      .value("TimeoutError", TimeoutError)
      .value("InvalidBuffer", InvalidBuffer)
      .value("InvalidHidHandle", InvalidHidHandle)
      .value("Others", Others);
}

}  // namespace lumora::module
