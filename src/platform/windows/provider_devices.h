// The cameras of our own providers on Windows (the virtual cameras that
// LUMORA_VIRTUAL_CAMERAS describes), listed beside the system's devices in
// both of the platform's enumerations: as activation objects among
// MFEnumDeviceSources' (device_sources.h) and as monikers among the system
// device enumerator's video input devices (provider_monikers.h), virtual
// cameras first, as on Linux. Activating one opens the device and yields a
// media source of our own over it (device_media_source.h).
//
// Each listing reads the description afresh; any thread.
#pragma once

#include <mfidl.h>
#include <windows.h>

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/provider/provider.h"

namespace lumora::platform {

// Our providers' devices now (platform/provider/registered_providers.h).
std::vector<DeviceEntry> listProviderDevices();

// The activation object of `entry`: its symbolic link and friendly name as
// attributes; ActivateObject opens the device once and yields the same
// source until ShutdownObject or DetachObject.
HRESULT makeProviderActivate(const DeviceEntry& entry, IMFActivate** activate);

}  // namespace lumora::platform
