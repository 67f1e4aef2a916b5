// The sample attribute in which a capture source puts the device's own
// timestamp (100-ns units on the performance counter's time line, the steady
// clock's on Windows). The headers of the mingw-w64 toolchain this project
// builds with (10.0) do not declare it; the value is the platform's own.
#pragma once

#include <windows.h>

namespace lumora::platform {

// {8F3E35E7-2DCD-4887-8622-2A58BAA652B0}
inline constexpr GUID kSampleDeviceTimestamp = {
    0x8f3e35e7, 0x2dcd, 0x4887, {0x86, 0x22, 0x2a, 0x58, 0xba, 0xa6, 0x52, 0xb0}};

}  // namespace lumora::platform

// After the platform's headers, so that a toolchain that declares it keeps
// its declaration and the engine reads ours.
#define MFSampleExtension_DeviceTimestamp ::lumora::platform::kSampleDeviceTimestamp
