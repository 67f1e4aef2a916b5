#include "ops/module_state.h"

namespace lumora::ops {

namespace {

// Built at library load and destroyed at unload, like the library itself.
ModuleState state;

}  // namespace

ModuleState::ModuleState()
    : camera_(ComPtr<Devices>::adopt(new Devices(engine))), cam(camera_.get()) {}

ModuleState& moduleState() {
  return state;
}

}  // namespace lumora::ops
