// The two names of a virtual camera: the device-enumeration "DevicePath" and
// the media framework's symbolic link. Both are the same text up to the first
// '{', which is all that device selection compares. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::platform::vcam {

// A USB-style path, unique per camera index and stable across listings:
// \\?\USB#VID_046D&PID_0825&MI_00#VIRTUAL-0#{65e8773d-...}\global
// `vendorId` and `productId` are four upper-case hexadecimal digits.
std::string defaultDevicePath(size_t index, std::string_view vendorId, std::string_view productId);

// The symbolic link of the device with `devicePath`: the path's text up to its
// first '{' followed by the media framework's capture class, or the path
// itself when it has no '{'.
std::string symbolicLinkFor(std::string_view devicePath);

}  // namespace lumora::platform::vcam
