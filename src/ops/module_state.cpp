#include "ops/module_state.h"

#include <atomic>

#include "ops/camera_session.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace lumora::ops {

namespace {

// Built at library load and destroyed at unload, like the library itself.
ModuleState state;

#if !defined(_WIN32)
// A fork()ed child (Python's multiprocessing forks by default) inherits the
// open camera but none of its threads: the reader's worker and the source's
// threads exist in the parent only, and a lock they held at the fork stays
// held. The child forgets the camera at once, before any of its code runs,
// so its calls fail as with no camera open, OpenDevice opens afresh, and its
// exit joins no thread it does not have. The parent is untouched.
void forgetCameraInChild() {
  state.forgetCameraAfterFork();
}
[[maybe_unused]] const int forgetCameraRegistered =
    pthread_atfork(nullptr, nullptr, &forgetCameraInChild);
#endif

}  // namespace

ModuleState::ModuleState()
    : camera_(ComPtr<Devices>::adopt(new Devices(engine))), cam(camera_.get()) {}

void ModuleState::forgetCameraAfterFork() {
  controls.forgetAfterFork();
  camera_->forgetAfterFork();
  engine.forgetAfterFork();
  forgetOperationsLockAfterFork();
  is_opened = CameraNotOpened;
}

void startModule() {
  state.mediaPlatform.start();
}

void endModule() NO_THREAD_SAFETY_ANALYSIS {
  static std::atomic<bool> ended{false};
  if (ended.exchange(true)) return;
  state.camera().abandonWaits();
  // Never released: the module state is torn down with nobody inside, and a
  // thread the interpreter abandoned never enters again.
  operationsLock().lock();
  state.engine.v4l_streamStarted.store(false);
  // Its release joins its worker.
  state.engine.m_videoSourceReader.reset();
  state.engine.retiredReaders.clear();
  state.camera().letGoOfKeptSample();
  CameraSession::endAll();
  state.mediaPlatform.shutdown();
}

ModuleState& moduleState() {
  return state;
}

}  // namespace lumora::ops
