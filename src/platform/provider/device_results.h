// The results every provider answers with when a device or a control is not
// there, so that the layers above tell them apart the same way whichever
// provider is underneath.
#pragma once

#include "platform/com/com.h"
#include "platform/media/media_foundation.h"

namespace lumora::platform {

// What every call on a device answers once the device is unplugged.
constexpr HRESULT kDeviceGone = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;

// "Element not found": the device has no such control, as a driver answers
// for a property it does not offer.
constexpr HRESULT kControlNotFound = MakeHresult(0x80070490u);

}  // namespace lumora::platform
