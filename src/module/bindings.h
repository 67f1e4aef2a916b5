// Registration of the lumora module's names, one function per name, called by
// the module's entry point in the order the names appear in the module.
#pragma once

#include <pybind11/pybind11.h>

namespace lumora::module {

void bindDeviceManager(pybind11::module_& m);
void bindCam(pybind11::module_& m);
// Cam.Frame, scoped inside Cam.
void bindFrame(pybind11::handle camScope);
// Cam.UnpluggedError, a ConnectionError: what readFrame raises once the open
// camera is gone.
void bindUnpluggedError(pybind11::handle camScope);
void bindUVCProp(pybind11::module_& m);
void bindResult(pybind11::module_& m);

}  // namespace lumora::module
