// A camera object of the test's own, with its own engine state, closed when
// the test ends. Created and used on the test's thread.
#pragma once

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "platform/com/com_ptr.h"

namespace lumora::test {

struct Camera {
  EngineState engine;
  ComPtr<Devices> devices = ComPtr<Devices>::adopt(new Devices(engine));
  ~Camera() { devices->CloseDevice(); }
  Devices* operator->() const { return devices.get(); }
};

}  // namespace lumora::test
