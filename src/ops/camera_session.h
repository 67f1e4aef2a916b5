// A camera session: one more camera beside the module's own, with all that
// makes a camera (its Devices, reader slot, unnamed frame event, frame pool,
// control access) and a lock of its own, so that several cameras stream in
// one process, each from its own threads, none waiting for another's
// operations. Sessions write no trace lines and never touch the module's
// camera, its named frame event or the operations lock.
//
// Any thread may call any method, never with the interpreter lock held; the
// session's lock serialises them as the operations lock does the module's.
// Every live session is known process-wide, so that the interpreter's exit
// ends their readers before the media platform shuts down, and a fork()ed
// child forgets them as it forgets the module's camera.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ops/operations.h"

namespace lumora::ops {

// How an open ended. NoSuchIndex: the index is past the devices listed now.
// NoSuchDevice: no device answered to the path, or it could not be
// activated. DidNotStart: the device was selected but its stream did not
// start; it is closed again. AlreadyOpen: the session has a camera open.
// Ended: the interpreter is exiting.
enum class SessionOpen { Opened, AlreadyOpen, NoSuchIndex, NoSuchDevice, DidNotStart, Ended };

class CameraSession {
 public:
  CameraSession();
  ~CameraSession();
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // Opens the device listed at `index` now.
  SessionOpen openIndex(uint32_t index);
  // Opens the device whose path (as getDeviceInfo lists it, any case) is
  // `path`; only the part before its first '{' is compared.
  SessionOpen openPath(const std::string& path);
  // Closes the camera; false when none was open. The session may open again.
  bool close();
  bool isOpen();
  // The listed path of the open camera; empty while closed.
  std::string devicePath();

  // As the module's readFrame, nativeFormats, currentFormat, selectFormat,
  // getControl and setControl, on this session's camera.
  ReadFrameResult readFrame(uint32_t timeoutMs, const ReadDestination& destination = {});
  NativeModesResult nativeFormats();
  CurrentModeResult currentFormat();
  SelectResult selectFormat(uint32_t index);
  ControlOutcome getControl(uint32_t controlId);
  ControlOutcome setControl(uint32_t controlId, std::optional<long> value,
                            std::optional<bool> automatic);

  // At the interpreter's exit: every live session's waits end, its reader is
  // released (joining its worker) and its kept sample let go of; afterwards
  // its operations find no camera. Before the media platform shuts down.
  static void endAll();

 private:
  // The session's lock and camera (its Devices, engine state and control
  // access): the engine's types, kept out of this header.
  struct Parts;
  friend void forgetSessionsInChild();

  const std::unique_ptr<Parts> parts_;
};

}  // namespace lumora::ops
