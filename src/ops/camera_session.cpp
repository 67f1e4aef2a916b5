#include "ops/camera_session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "base/mutex.h"
#include "capture/devices.h"
#include "capture/engine_state.h"
#include "discovery/device_enumerator.h"
#include "discovery/uvc_properties.h"
#include "ops/camera_calls.h"
#include "platform/com/com_ptr.h"
#include "platform/system/immortal.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace lumora::ops {

namespace {

// What an operation of a session the exit has ended finds: no camera.
template <typename Result, typename Outcome>
Result nothingOpen(Outcome outcome) {
  Result result;
  result.outcome = outcome;
  return result;
}

// The live sessions. Immortal: a session may still be destroyed while the
// process tears its statics down. Taken before a session's own lock.
struct SessionList {
  Mutex mutex;
  std::vector<CameraSession*> sessions GUARDED_BY(mutex);
};

SessionList& sessionList() {
  static platform::Immortal<SessionList> list;
  return list.get();
}

}  // namespace

// What a session holds; CameraSession's operations work on it under its
// lock.
struct CameraSession::Parts {
  Parts() : camera_(ComPtr<Devices>::adopt(new Devices(engine_, CameraRole::Session))) {}

  // The session's destruction, once it is off the list.
  void closeForGood();

  SessionOpen openLocked(const DeviceInfo& info) REQUIRES(mutex_);
  void closeLocked() REQUIRES(mutex_);
  void endForExit();
  void forgetAfterFork() NO_THREAD_SAFETY_ANALYSIS;

  Mutex mutex_;
  // Built in this order and torn down in the reverse one, as the module's
  // camera: the control interfaces go before the camera, the reader (inside
  // the engine state) last.
  EngineState engine_;
  const ComPtr<Devices> camera_;
  UvcControls controls_ GUARDED_BY(mutex_);
  std::string path_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
};

#if !defined(_WIN32)
// A fork()ed child inherits the sessions but none of their threads: it
// forgets their cameras at once, as it forgets the module's.
void forgetSessionsInChild() NO_THREAD_SAFETY_ANALYSIS {
  SessionList& list = sessionList();
  new (&list.mutex) Mutex();
  for (CameraSession* session : list.sessions) session->parts_->forgetAfterFork();
}
namespace {
[[maybe_unused]] const int forgetSessionsRegistered =
    pthread_atfork(nullptr, nullptr, &forgetSessionsInChild);
}  // namespace
#endif

CameraSession::CameraSession() : parts_(std::make_unique<Parts>()) {
  SessionList& list = sessionList();
  MutexLock lock(list.mutex);
  list.sessions.push_back(this);
}

CameraSession::~CameraSession() {
  {
    // First: once off the list, the exit's end and a fork leave it alone.
    SessionList& list = sessionList();
    MutexLock lock(list.mutex);
    list.sessions.erase(std::remove(list.sessions.begin(), list.sessions.end(), this),
                        list.sessions.end());
  }
  parts_->closeForGood();
}

void CameraSession::Parts::closeForGood() {
  MutexLock lock(mutex_);
  if (ended_) return;
  closeLocked();
  if (HANDLE event = engine_.frameWaitEvent.exchange(nullptr)) CloseHandle(event);
}

SessionOpen CameraSession::openIndex(uint32_t index) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return SessionOpen::Ended;
  if (p.camera_->mediaSource() != nullptr) return SessionOpen::AlreadyOpen;
  DeviceEnumerator enumerator;
  DeviceInfo info = {};
  if (!enumerator.isValidIndex(index) || !enumerator.getDeviceInfo(index, &info)) {
    return SessionOpen::NoSuchIndex;
  }
  return p.openLocked(info);
}

SessionOpen CameraSession::openPath(const std::string& path) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return SessionOpen::Ended;
  if (p.camera_->mediaSource() != nullptr) return SessionOpen::AlreadyOpen;
  DeviceInfo info = {};
  // A path that would not fit the record names no device the listing gives.
  if (path.empty() || path.size() >= sizeof info.devicePath) return SessionOpen::NoSuchDevice;
  // The engine compares the path with the device's link in upper case.
  for (size_t i = 0; i < path.size(); ++i) {
    info.devicePath[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  }
  return p.openLocked(info);
}

SessionOpen CameraSession::Parts::openLocked(const DeviceInfo& info) {
  const bool streaming = camera_->CInit(info);
  if (camera_->mediaSource() == nullptr) return SessionOpen::NoSuchDevice;
  if (!streaming) {
    // A camera that can never stream is not left open.
    closeLocked();
    return SessionOpen::DidNotStart;
  }
  controls_.setControlSource(camera_->mediaSource());
  path_.assign(info.devicePath, strnlen(info.devicePath, sizeof info.devicePath));
  return SessionOpen::Opened;
}

void CameraSession::Parts::closeLocked() {
  // Controls belong to the open camera only.
  controls_.setControlSource(nullptr);
  camera_->CloseDevice();
  path_.clear();
}

bool CameraSession::close() {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_ || p.camera_->mediaSource() == nullptr) return false;
  p.closeLocked();
  return true;
}

bool CameraSession::isOpen() {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  return !p.ended_ && p.camera_->mediaSource() != nullptr;
}

std::string CameraSession::devicePath() {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  return p.path_;
}

ReadFrameResult CameraSession::readFrame(uint32_t timeoutMs, const ReadDestination& destination) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return nothingOpen<ReadFrameResult>(ReadOutcome::NotOpen);
  return readFrameFrom(*p.camera_, timeoutMs, destination);
}

NativeModesResult CameraSession::nativeFormats() {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return nothingOpen<NativeModesResult>(ModeOutcome::NotOpen);
  return nativeFormatsOf(*p.camera_);
}

CurrentModeResult CameraSession::currentFormat() {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return nothingOpen<CurrentModeResult>(ModeOutcome::NotOpen);
  return currentFormatOf(*p.camera_);
}

SelectResult CameraSession::selectFormat(uint32_t index) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) return nothingOpen<SelectResult>(ModeOutcome::NotOpen);
  return selectFormatOf(*p.camera_, index);
}

ControlOutcome CameraSession::getControl(uint32_t controlId) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) {
    ControlOutcome none;
    none.access = ControlAccess::NoCamera;
    return none;
  }
  return p.controls_.readControl(controlId);
}

ControlOutcome CameraSession::setControl(uint32_t controlId, std::optional<long> value,
                                         std::optional<bool> automatic) {
  Parts& p = *parts_;
  MutexLock lock(p.mutex_);
  if (p.ended_) {
    ControlOutcome none;
    none.access = ControlAccess::NoCamera;
    return none;
  }
  return p.controls_.writeControl(controlId, value, automatic);
}

void CameraSession::Parts::endForExit() {
  // A read still waiting (on a thread the interpreter abandoned) returns at once.
  camera_->abandonWaits();
  MutexLock lock(mutex_);
  ended_ = true;
  engine_.v4l_streamStarted.store(false);
  // Its release joins its worker.
  engine_.m_videoSourceReader.reset();
  engine_.retiredReaders.clear();
  camera_->letGoOfKeptSample();
}

void CameraSession::endAll() {
  SessionList& list = sessionList();
  MutexLock lock(list.mutex);
  for (CameraSession* session : list.sessions) session->parts_->endForExit();
}

void CameraSession::Parts::forgetAfterFork() {
  new (&mutex_) Mutex();
  controls_.forgetAfterFork();
  camera_->forgetAfterFork();
  engine_.forgetAfterFork();
  path_.clear();
}

}  // namespace lumora::ops
