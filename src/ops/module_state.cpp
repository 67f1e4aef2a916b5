#include "ops/module_state.h"

namespace lumora::ops {

namespace {

// Built at library load and destroyed at unload, like the library itself.
ModuleState state;

}  // namespace

ModuleState::ModuleState()
    : camera_(ComPtr<Devices>::adopt(new Devices(engine))), cam(camera_.get()) {}

ModuleState::~ModuleState() {
  // The camera is not closed at unload, but a reader still streaming would
  // call into the camera while it is destroyed: its release joins its worker.
  engine.v4l_streamStarted.store(false);
  engine.m_videoSourceReader.reset();
}

ModuleState& moduleState() {
  return state;
}

}  // namespace lumora::ops
