// Shared pieces of the engine tests: the enumerator's records and the next
// frame within a generous deadline; with them the listener on the debugger
// channel, virtual cameras described for one test and a camera object of the
// test's own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "capture/devices.h"
#include "common/result.h"
#include "debug_listener.h"
#include "discovery/device_enumerator.h"
#include "test_camera.h"
#include "virtual_cameras.h"

namespace lumora::test {

// The enumerator's record for device `index`, cleared first.
inline DeviceInfo deviceInfoAt(uint32_t index) {
  DeviceInfo info = {};
  DeviceEnumerator enumerator;
  enumerator.getDeviceInfo(index, &info);
  return info;
}

// A record naming `path` as the device path.
inline DeviceInfo deviceInfoFor(const std::string& path) {
  DeviceInfo info = {};
  std::strncpy(info.devicePath, path.c_str(), sizeof info.devicePath - 1);
  return info;
}

// getframe waits 100 ms at most; on a loaded machine the next frame can take
// longer. Asks again while the wait runs out, within a generous deadline.
constexpr int kFrameAttempts = 100;
inline int32_t nextFrame(Zorvik_Devices& camera, FrameInfo* frame) {
  int32_t code = Others;
  for (int i = 0; i < kFrameAttempts && code == Others; ++i) code = camera.getframe(frame);
  return code;
}

}  // namespace lumora::test
