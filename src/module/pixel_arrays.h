// Conversions as Python sees them: a frame's pixels into a new numpy array or
// one the caller passes as `out`, and into JPEG bytes. Shared by Cam.Frame's
// methods and the kit's compiled helper. Called with the interpreter lock
// held; it is released while the pixels are converted, so other Python
// threads (and other conversions) run meanwhile. The source's bytes must stay
// alive and unmoved for the call: the caller holds the object that owns them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "convert/pixel_convert.h"

namespace lumora::module {

// RGB or BGR as (height, width, 3) uint8, grey as (height, width) uint8, at
// 1/`scale` of the frame's size; into `out` (returned) when it is not None.
// A wrong `out` or `scale` is a ValueError; a frame that cannot be converted
// raises `errorType` with the reason.
pybind11::object convertToArray(const convert::Source& source, convert::Target target,
                                const pybind11::object& out, int scale, pybind11::handle errorType);

// The frame as JPEG bytes (see convert/jpeg_encode.h).
pybind11::bytes encodeToJpeg(const convert::Source& source, int quality, int scale,
                             pybind11::handle errorType);

// The FourCC of a pixel format's text ("Y8" is "Y8  "); 0 for a text that
// is not one to four printable characters.
uint32_t fourccOfText(const std::string& text);

}  // namespace lumora::module
