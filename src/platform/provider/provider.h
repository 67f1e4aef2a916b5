// The seam beneath the stand-in platform. A provider lists devices and opens
// them; an opened device streams frames and answers controls. The
// media-framework and device-enumeration objects are written once on top of
// this interface and never know which provider is underneath.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/control_range.h"
#include "base/control_table.h"
#include "platform/com/platform_core.h"

namespace lumora::platform {

// One native media type: FourCC subtype, frame size and frame rate.
struct VideoFormat {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateNumerator = 0;
  uint32_t rateDenominator = 0;
  bool operator==(const VideoFormat& o) const {
    return fourcc == o.fourcc && width == o.width && height == o.height &&
           rateNumerator == o.rateNumerator && rateDenominator == o.rateDenominator;
  }
};

// A filled frame lent by the device to the reader. The bytes stay valid until
// the lease is destroyed; destroying it gives the buffer back to the device
// (a V4L2 provider re-queues it there).
class FrameLease {
 public:
  virtual ~FrameLease() = default;
  virtual const uint8_t* data() const = 0;
  virtual uint32_t length() const = 0;
  // Capacity of the underlying buffer (>= length()).
  virtual uint32_t capacity() const = 0;
  // The sample time the reader reports with the frame (100-ns units).
  virtual int64_t timestamp100ns() const = 0;
  // When the device captured the frame, on the steady clock (CLOCK_MONOTONIC
  // on Linux, the clock of Python's time.monotonic()); none when the device
  // stamps its frames on another clock, or not at all, so that a stamp is
  // never compared with one it cannot be compared with.
  virtual std::optional<std::chrono::steady_clock::time_point> captureTime() const {
    return std::nullopt;
  }
};

// An opened device. Created by DeviceEntry::open on the caller's thread;
// afterwards control and format calls come from the interpreter's thread and
// waitFrame from the reader's worker, so implementations guard their own state.
//
// A device that is gone (unplugged) answers kDeviceGone (device_results.h).
// It records the loss once, in a DeviceLoss, when the provider learns of the
// unplug or a call first answers kDeviceGone; from then on waitFrame,
// setFormat and startStreaming answer kDeviceGone at once, and a waitFrame
// under way ends with it. stopStreaming still succeeds.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  // Native types in the order they are offered to callers.
  virtual std::vector<VideoFormat> nativeFormats() = 0;
  virtual HRESULT currentFormat(VideoFormat* format) = 0;
  // Applies one of the native types exactly; a type the device would have to
  // adjust is refused with MF_E_INVALIDMEDIATYPE. Only while not streaming.
  virtual HRESULT setFormat(const VideoFormat& format) = 0;

  virtual HRESULT startStreaming() = 0;
  virtual HRESULT stopStreaming() = 0;
  // Waits for the next frame and returns within `maxWait` (a negative wait
  // is none; a wait beyond WaitDeadline::kLongestWait is cut to it). A call
  // that waits more than once fixes one deadline (WaitDeadline) and every
  // wait inside it ends by that deadline: while not streaming it waits for a
  // start, then for a frame, in the same maxWait. The reader's wait slice
  // is this maxWait, so it bounds how late a stop or flush takes effect.
  // Answers:
  //   S_OK with `lease` set: a frame.
  //   S_OK with no lease and `frameStatus` failed: one damaged frame (a
  //     corrupted buffer); the stream goes on.
  //   S_FALSE: nothing arrived in time, the wait was interrupted, or the run
  //     stopped or never started; the caller asks again.
  //   kDeviceGone: the device is gone (see above).
  //   any other failure: the run cannot deliver any more; later waits of
  //     the same run answer the same.
  virtual HRESULT waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                            HRESULT& frameStatus) = 0;
  // Makes the waitFrame in progress return S_FALSE at once, or the next one
  // when none is waiting. Any thread. The reader's flush and release end its
  // wait this way, so that it can wait for a slow frame without waking up.
  virtual void interruptWait() = 0;

  // Controls. A device asks the driver about a control (range, step,
  // default, menu) once per open, and again only when the driver says the
  // control changed; getControlRange answers from that. getControl asks the
  // driver once; setControl once, twice where an automatic partner must be
  // looked at (three times when it is switched to manual first).
  virtual HRESULT getControl(ControlSet set, long property, long* value, long* flags) = 0;
  virtual HRESULT getControlRange(ControlSet set, long property, ControlRange* range) = 0;
  virtual HRESULT setControl(ControlSet set, long property, long value, long flags) = 0;
};

// What names a device beyond its listing position, so that a program can
// find the same camera again after a replug or a reboot. Empty texts (and
// lists) are what the system does not say.
struct DeviceIdentity {
  // The node a program opens: "/dev/video0"; a virtual camera's is
  // "virtual:<serial>", or "virtual:<position in its description>".
  std::string node;
  // udev's stable names for the node: /dev/v4l/by-id/..., /dev/v4l/by-path/...
  std::vector<std::string> byId;
  std::vector<std::string> byPath;
  // The USB serial number, where the device has one.
  std::string serial;
  // The USB port path: bus and port chain, "1-2.3".
  std::string port;
};

// One listed device, as both enumerations show it.
struct DeviceEntry {
  std::wstring friendlyName;
  bool friendlyNameReadable = true;
  // The device-enumeration "DevicePath" and the media-framework symbolic link:
  // the same text up to the first '{'.
  std::wstring devicePath;
  bool devicePathReadable = true;
  std::wstring symbolicLink;
  DeviceIdentity identity;
  std::function<HRESULT(std::unique_ptr<CaptureDevice>& device)> open;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Lists the devices afresh; never caches between calls.
  virtual std::vector<DeviceEntry> listDevices() = 0;
  // Takes in what changed about its devices without listing them; nothing
  // for a provider that learns of changes only by listing. The virtual
  // cameras read their description again and, when it changed, adopt it
  // (plugging, unplugging, arming its faults).
  virtual void refresh() {}
};

// One provider as the listing knows it: the folder that holds it and how it
// is made. The providers are the rows of kProviderFactories
// (registered_providers.h); virtual cameras exist only when
// LUMORA_VIRTUAL_CAMERAS describes some, real cameras come through V4L2.
struct ProviderFactory {
  const char* folder;
  std::unique_ptr<Provider> (*make)();
};

// Refreshes every registered provider (Provider::refresh). The calls that
// open a listing run it before their own fault check, so that a changed
// virtual-camera description can always disarm a fault that would stop
// every listing before it reaches the description.
void refreshProviders();

// Why the virtual-camera description was ignored, as "<file or variable>:
// <member>: <reason>"; empty when it was taken, or when there is none. Reads
// the description afresh, as a listing does.
std::string virtualCamerasProblem();

// Every registered provider's devices, in the table's order.
std::vector<DeviceEntry> listAllDevices();

// The devices of the providers `factories` make, in their order: what
// listAllDevices() does with the registered table, for any table.
std::vector<DeviceEntry> listDevicesOf(const ProviderFactory* factories, size_t count);

// Makes listAllDevices() ask `providers` instead of the built-in ones; an
// empty list restores the built-in ones. For tests.
void setProvidersForTesting(std::vector<std::shared_ptr<Provider>> providers);

}  // namespace lumora::platform
