// The results every provider answers with when a device or a control is not
// there, so that the layers above tell them apart the same way whichever
// provider is underneath.
#pragma once

#include "platform/platform.h"

namespace lumora::platform {

// What every call on a device answers once the device is unplugged.
constexpr HRESULT kDeviceGone = MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;

// Whether a device is gone: the one way every provider remembers an unplug.
// Set once and never cleared; from then on the device answers kDeviceGone at
// once (see CaptureDevice). Not locked itself: the lock that guards the
// device's streaming state guards it too.
class DeviceLoss {
 public:
  // Records the loss when `hr` reports it; returns `hr`.
  HRESULT note(HRESULT hr) {
    if (hr == kDeviceGone) gone_ = true;
    return hr;
  }
  void markGone() { gone_ = true; }
  bool gone() const { return gone_; }

 private:
  bool gone_ = false;
};

// What starting a stream answers when the USB controller has no bandwidth
// left for it (V4L2's ENOSPC): "insufficient system resources", as the
// platform's own capture stack answers then.
constexpr HRESULT kNoBandwidth = HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);

// HRESULT_FROM_WIN32(ERROR_BUSY): another process streams the device, as a
// driver answers a format change or a stream start then.
constexpr HRESULT kDeviceBusy = static_cast<HRESULT>(0x800700AAu);

// "Element not found": the device has no such control, as a driver answers
// for a property it does not offer.
constexpr HRESULT kControlNotFound = static_cast<HRESULT>(0x80070490u);

}  // namespace lumora::platform
