// Registration of the lumora module's names, one function per name, called by
// the module's entry point in the order the names appear in the module.
#pragma once

#include <pybind11/pybind11.h>

#include "module/bound_classes.h"

namespace lumora::module {

struct Cam;

void bindDeviceManager(pybind11::module_& m);
void bindCam(pybind11::module_& m);
// Cam.Frame, scoped inside Cam.
void bindFrame(pybind11::handle camScope);
// Cam.UnpluggedError, a ConnectionError: what readFrame raises once the open
// camera is gone.
void bindUnpluggedError(pybind11::handle camScope);
// Cam.controlTable, Cam.getControl and Cam.setControl.
void bindControls(pybind11::class_<Cam>& cam);
// Cam.PixelFormat and the static Cam.pixelFormat / Cam.pixelFormats.
void bindPixelFormat(pybind11::class_<Cam>& cam);
// Cam.Frame's conversions (toRGB, toBGR, toGrey, toJPEG) and
// Cam.ConversionError; after bindFrame.
void bindFramePixels(pybind11::handle camScope);
// Cam.NativeFormat, Cam.nativeFormats, Cam.currentFormat, Cam.selectFormat.
void bindNativeFormats(pybind11::class_<Cam>& cam);
// Cam.BandwidthError, an OSError: what readFrame raises when the stream
// could not start for want of USB bandwidth.
void bindBandwidthError(pybind11::handle camScope);
// Cam.DeviceIdentity and Cam.deviceIdentities.
void bindDeviceIdentities(pybind11::class_<Cam>& cam);
// Cam.Session, after every other name of Cam.
void bindSession(pybind11::handle camScope);
void bindUVCProp(pybind11::module_& m);
void bindResult(pybind11::module_& m);

}  // namespace lumora::module
