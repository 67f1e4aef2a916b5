// The bound operations: what each Python method of the lumora module runs.
// Plain C++ (no Python types), so the same operations can be driven from C++
// tests and stress drivers. The module layer turns these results into the
// Python tuples. Each runs under the operations lock (operations_lock.h), so
// any thread may call them; none may be called with the interpreter lock
// held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/result.h"
#include "common/uvc_prop.h"
#include "ops/controls.h"
#include "ops/frames.h"

namespace lumora::ops {

// The module's initialisation, on the interpreter thread once the library
// has loaded: starts the media platform.
void startModule();
// The interpreter's exit, after its last Python code ran; at most once. An
// operation still running on a thread the interpreter abandoned (a daemon
// thread) stops waiting and is waited for; no operation runs afterwards.
// Then, as at unload, the reader goes, and the media platform is shut down.
void endModule();

// Cam.OpenDevice: the code, read as an unsigned 32-bit number.
uint32_t openDevice(uint32_t deviceIndex);
// The module-level close operation.
Result closeDevice();
// Cam.closeDevice: true when the close operation's code is non-zero.
bool camCloseDevice();

// Cam.getframe.
struct FrameResult {
  int32_t code = Others;  // 1, -255 or -17
  // Valid when code is 1.
  uint16_t width = 0;
  uint16_t height = 0;
  char pixelFormat[5] = {};
  uint32_t size = 0;
  const uint8_t* buffer = nullptr;  // the camera's frame buffer; not for Python
};
FrameResult getframe();

// Where Cam.readFrame puts the frame it takes: by default a pool block shared
// with the caller; with `bytes` set, the caller's own memory, which the frame
// is copied into. With `shape`, that memory takes only a frame of exactly
// that shape; without, any frame not longer than `capacity`. A frame that
// does not fit is not taken (DoesNotFit): it stays the newest for the next
// call. With `convert`, the frame is converted instead of copied, straight
// from the camera's buffer, and the fit is the converted frame's.
struct ReadDestination {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;
  std::optional<FrameShape> shape;
  std::optional<convert::Target> convert;
};

// Cam.readFrame: the newest frame not handed over before (by readFrame or
// getframe), waiting up to `timeoutMs` for one. With the outcome Frame,
// `description` and `size` tell what was written, and `frame` (into a pool
// block only) keeps its block for as long as it is held. NotConverted comes
// with `conversion` naming the reason, DoesNotFit with `refused`, the shape
// of the frame the memory could not take.
struct ReadFrameResult {
  ReadOutcome outcome = ReadOutcome::TimedOut;
  FrameBytes frame;
  FrameFacts description;
  uint32_t size = 0;
  convert::ConvertStatus conversion;
  FrameShape refused;
};
ReadFrameResult readFrame(uint32_t timeoutMs, const ReadDestination& destination = {});

// Cam.setConsoleTrace: the operations' standard-output lines on or off.
void setConsoleTrace(bool enabled);

// Cam.setFormat. `pixelFormat` is a zero-terminated wide text, never null.
bool setFormat(uint32_t width, uint32_t height, const wchar_t* pixelFormat);

// Cam.getFormat: nullopt stands for (None, None).
struct FormatResult {
  int32_t width = 0;
  int32_t height = 0;
};
std::optional<FormatResult> getFormat();

// Cam.getCameraProperties: nullopt stands for four times None.
struct CameraProperties {
  char pixelFormat[5] = {};
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
};
std::optional<CameraProperties> getCameraProperties(uint32_t formatIndex);

// Cam.nativeFormats, Cam.currentFormat and Cam.selectFormat. An outcome
// other than Done comes with `reason` (Failed, FailedAndStopped) naming the
// platform call and its result; `unplugged` when that result says the
// camera is gone.
// NotOpen: no camera. NoReader: open, but no stream could ever be built.
// NoSuchType: no mode at that index. Failed: the platform call failed and the
// camera is as it was (streaming in its previous mode, for a selection).
// FailedAndStopped: a selection failed and the previous mode could not be
// restored either; the camera is open and stopped.
enum class ModeOutcome { Done, NotOpen, NoReader, NoSuchType, Failed, FailedAndStopped };
struct NativeMode {
  std::string pixelFormat;  // FourCC text, as frames name it
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rateNumerator = 0;  // 0 in either part: unknown
  uint32_t rateDenominator = 0;
};
// "YUY2 1280x720 at 30/1 fps", for messages.
std::string describeMode(const NativeMode& mode);
struct NativeModesResult {
  ModeOutcome outcome = ModeOutcome::Done;
  bool unplugged = false;
  std::string reason;
  std::vector<NativeMode> modes;
};
NativeModesResult nativeFormats();
struct CurrentModeResult {
  ModeOutcome outcome = ModeOutcome::Done;
  bool unplugged = false;
  std::string reason;
  NativeMode mode;
};
CurrentModeResult currentFormat();
// NoSuchType: `index` is not below `available`.
struct SelectResult {
  ModeOutcome outcome = ModeOutcome::Done;
  bool unplugged = false;
  std::string reason;
  uint32_t available = 0;
  NativeMode mode;  // the mode asked for, when it exists
};
SelectResult selectFormat(uint32_t index);

// Cam.getUVCControl: fills `prop` in place; Ok or a failure code.
Result getUVCControl(uint32_t controlId, UVCProp& prop);
// Cam.setUVCControl.
Result setUVCControl(uint32_t controlId, int32_t value, bool modeSwitch);

// Cam.getControl: control `controlId` of the control table, with the reason
// when it cannot be read. Writes nothing to either trace channel.
ControlOutcome getControl(uint32_t controlId);
// Cam.setControl: `value` in manual mode, or the mode alone (see
// UvcControls::writeControl). Writes nothing to either trace channel.
ControlOutcome setControl(uint32_t controlId, std::optional<long> value,
                          std::optional<bool> automatic);

// DeviceManager.getDeviceCount: nullopt stands for (False,).
std::optional<int> getDeviceCount();
// DeviceManager.getDeviceInfo: nullopt stands for (False,). Every field of the
// record is a terminated text within its width.
std::optional<DeviceInfo> getDeviceInfo(uint32_t deviceIndex);

// DeviceManager.virtualCamerasProblem: why the virtual-camera description was
// ignored ("<file>: <member>: <reason>"), or nullopt when it was taken or
// there is none (always, where the platform has no virtual cameras).
std::optional<std::string> virtualCamerasProblem();

// DeviceManager.deviceIdentities: how each listed device is known beyond its
// index, in listing order, all texts UTF-8; empty where the system does not
// say. `devicePath` is the listing's own path (any case), for matching these
// records with getDeviceInfo's up to the first '{'.
struct DeviceNames {
  std::string devicePath;
  std::string symbolicLink;
  std::string node;
  std::vector<std::string> byId;
  std::vector<std::string> byPath;
  std::string serial;
  std::string port;
};
std::vector<DeviceNames> deviceIdentities();

// The USB serial number a Windows symbolic link carries: the instance part
// of a device that is not one interface of a composite device
// (\\?\usb#vid_046d&pid_0825#SERIAL#{...}); instance parts that Windows
// made up itself contain '&'. Empty when the link carries none.
std::string serialInSymbolicLink(const std::string& link);

}  // namespace lumora::ops
