// The virtual-camera provider. Every listing reads the description afresh;
// when it changed since the last listing, the cameras it no longer describes
// are unplugged, new ones are plugged, its faults are armed, and a malformed
// description is reported once on the debugger channel and kept for
// virtualCamerasProblem(). When the same file
// (or inline text) was rewritten, cameras the change left alone keep their
// state (control values, open devices).
#include <pthread.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/platform.h"
#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "platform/provider/utf8.h"
#include "platform/system/faults.h"
#include "platform/system/immortal.h"
#include "platform/virtual/camera_state.h"
#include "platform/virtual/description.h"
#include "platform/virtual/description_source.h"
#include "platform/virtual/virtual_device.h"
#include "platform/virtual/virtual_registry.h"

namespace lumora::platform {
namespace {

using vcam::CameraState;

// The cameras of the description last seen, process-wide so that every
// provider object and every listing sees the same plugged cameras and the
// faults are armed once per change. Immortal: a listing may still run while
// the process tears down. Any thread may list; `mtx_` serialises listings.
class Registry {
 public:
  static Registry& instance() { return storage().get(); }

  // A fork()ed child inherits cameras whose state the parent's device
  // threads may hold locked: it forgets them (they are leaked, never
  // unplugged) and plugs the described cameras afresh at its next listing.
  static void forgetInChild() { storage().rebuildInChild(); }

  std::vector<DeviceEntry> list() {
    MutexLock lock(mtx_);
    refreshLocked();
    std::vector<DeviceEntry> entries;
    for (const std::shared_ptr<CameraState>& camera : cameras_) entries.push_back(entryFor(camera));
    return entries;
  }

  void refresh() {
    MutexLock lock(mtx_);
    refreshLocked();
  }

  std::string problem() {
    MutexLock lock(mtx_);
    refreshLocked();
    return problem_;
  }

 private:
  // Read under the lock: two listings racing must not adopt an older text
  // after a newer one.
  void refreshLocked() REQUIRES(mtx_) {
    const vcam::DescriptionSource source = vcam::readDescriptionSource();
    if (source.key != key_) {
      key_ = source.key;
      adopt(source);
    }
  }

  void adopt(const vcam::DescriptionSource& source) REQUIRES(mtx_) {
    vcam::Description description;
    problem_.clear();
    if (!source.name.empty()) {
      std::string error = source.error;
      if (error.empty()) {
        vcam::ParseOutcome outcome = vcam::parseDescription(source.text);
        if (outcome.description) description = std::move(*outcome.description);
        error = outcome.error;
      }
      if (!error.empty()) {
        report(source.name, error);
        problem_ = source.name + ": " + error;
      }
    }
    replug(description.cameras, source.name == sourceName_, streamScopeOf(source));
    sourceName_ = source.name;
    arm(description.faults);
  }

  // Keeps the cameras whose description is unchanged, in the new order, when
  // the same source was rewritten; another file is another set of cameras.
  void replug(const std::vector<vcam::CameraDescription>& described, bool sameSource,
              const std::string& streamScope) REQUIRES(mtx_) {
    std::vector<std::shared_ptr<CameraState>> previous = std::move(cameras_);
    cameras_.clear();
    if (!sameSource) {
      for (const std::shared_ptr<CameraState>& gone : previous) gone->unplug();
      previous.clear();
    }
    for (const vcam::CameraDescription& camera : described) {
      std::shared_ptr<CameraState> state;
      for (std::shared_ptr<CameraState>& old : previous) {
        if (old && old->description.identity == camera.identity) {
          state = std::move(old);
          break;
        }
      }
      cameras_.push_back(
          state ? std::move(state)
                : std::make_shared<CameraState>(camera, streamKeyOf(streamScope, camera)));
    }
    for (const std::shared_ptr<CameraState>& gone : previous) {
      if (gone) gone->unplug();
    }
  }

  // Faults armed directly by a test survive descriptions that never had any.
  void arm(const std::vector<vcam::FaultDescription>& described) REQUIRES(mtx_) {
    if (!faultsArmed_ && described.empty()) return;
    faults::clearAll();
    for (const vcam::FaultDescription& fault : described) {
      if (fault.call) {
        faults::arm(*fault.call, fault.result, fault.nth);
      } else {
        faults::armSample(fault.sample, fault.nth);
      }
    }
    faultsArmed_ = !described.empty();
  }

  // Processes share a camera when they share the file that describes it,
  // as they share a device node: its real path, however it is named. Text
  // in the variable is each process's own (unrelated programs may well hold
  // the same text), so its cameras are never busy elsewhere: empty.
  static std::string streamScopeOf(const vcam::DescriptionSource& source) {
    if (source.name.empty() || source.name == vcam::kDescriptionVariable) return {};
#if defined(_WIN32)
    char* const resolved = ::_fullpath(nullptr, source.name.c_str(), 0);
#else
    char* const resolved = ::realpath(source.name.c_str(), nullptr);
#endif
    const std::unique_ptr<char, decltype(&std::free)> real(resolved, &std::free);
    return real ? std::string(real.get()) : source.name;
  }

  // A camera of a file is its device path there.
  static std::string streamKeyOf(const std::string& scope, const vcam::CameraDescription& camera) {
    return scope.empty() ? std::string() : scope + "\n" + camera.devicePath;
  }

  static void report(const std::string& name, const std::string& error) {
    const std::wstring message =
        L"Virtual cameras ignored: " + widenUtf8(name) + L": " + widenUtf8(error) + L"\r\n";
    OutputDebugStringW(message.c_str());
  }

  static DeviceEntry entryFor(const std::shared_ptr<CameraState>& camera) {
    const vcam::CameraDescription& d = camera->description;
    DeviceEntry entry;
    entry.friendlyName = widenUtf8(d.friendlyName);
    entry.friendlyNameReadable = d.friendlyNameReadable;
    entry.devicePath = widenUtf8(d.devicePath);
    entry.devicePathReadable = d.devicePathReadable;
    entry.symbolicLink = widenUtf8(d.symbolicLink);
    entry.identity = d.names;
    entry.open = [camera](std::unique_ptr<CaptureDevice>& device) -> HRESULT {
      {
        MutexLock lock(camera->mtx);
        if (camera->loss.gone()) return kDeviceGone;
      }
      device = std::make_unique<vcam::VirtualDevice>(camera);
      return S_OK;
    };
    return entry;
  }

  static Immortal<Registry>& storage() {
    static Immortal<Registry> registry;
    return registry;
  }

  Mutex mtx_;
  std::string key_ GUARDED_BY(mtx_);  // of the description last adopted; empty: none
  std::string sourceName_ GUARDED_BY(mtx_);
  std::vector<std::shared_ptr<CameraState>> cameras_ GUARDED_BY(mtx_);
  bool faultsArmed_ GUARDED_BY(mtx_) = false;  // by the description last adopted
  // Why the description last read was ignored; empty when it was adopted.
  std::string problem_ GUARDED_BY(mtx_);
};

[[maybe_unused]] const int forgetInChildRegistered =
    pthread_atfork(nullptr, nullptr, &Registry::forgetInChild);

class VirtualProvider final : public Provider {
 public:
  std::vector<DeviceEntry> listDevices() override { return Registry::instance().list(); }
  void refresh() override { refreshVirtualCameras(); }
};

}  // namespace

std::unique_ptr<Provider> makeVirtualProvider() {
  return std::make_unique<VirtualProvider>();
}

void refreshVirtualCameras() {
  Registry::instance().refresh();
}

std::string virtualCamerasProblem() {
  return Registry::instance().problem();
}

}  // namespace lumora::platform
