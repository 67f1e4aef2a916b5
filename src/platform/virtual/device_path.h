// The default "DevicePath" of a virtual camera; its symbolic link comes from
// symbolicLinkFor (platform/provider/device_names.h) like every provider's.
// Pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::platform::vcam {

// A USB-style path, unique per camera index and stable across listings:
// \\?\USB#VID_046D&PID_0825&MI_00#VIRTUAL-0#{65e8773d-...}\global
// `vendorId` and `productId` are four upper-case hexadecimal digits.
std::string defaultDevicePath(size_t index, std::string_view vendorId, std::string_view productId);

}  // namespace lumora::platform::vcam
