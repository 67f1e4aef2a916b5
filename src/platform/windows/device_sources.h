// The video capture devices the engine's device selection sees: our
// providers' devices (the virtual cameras, provider_devices.h) and then the
// platform's own list (MFEnumDeviceSources), unless a test has put a list of
// its own in place. Wine, where the Windows tests run, has no camera; a test
// lists a device whose activation yields a media source it made itself.
//
// The lister is set and read on any thread; a test sets it before it opens a
// camera and clears it after closing.
#pragma once

#include <mfidl.h>
#include <windows.h>

namespace lumora::platform {

using DeviceSourceLister = HRESULT (*)(IMFAttributes* attributes, IMFActivate*** sources,
                                       UINT32* count);

// Puts `lister` in place of the platform's list; null restores the platform's.
void setDeviceSourcesForTesting(DeviceSourceLister lister);

// Our devices and MFEnumDeviceSources', or the test's lister when one is set.
HRESULT enumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);

}  // namespace lumora::platform

// Function-like, so that `(MFEnumDeviceSources)(...)` still reaches the system's own.
#define MFEnumDeviceSources(attributes, sources, count) \
  ::lumora::platform::enumDeviceSources(attributes, sources, count)
