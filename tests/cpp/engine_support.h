// Shared pieces of the engine tests: a listener on this process's debugger
// channel, virtual cameras described for one test, and a camera object of the
// test's own.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "common/result.h"
#include "debug_socket.h"
#include "discovery/device_enumerator.h"
#include "platform/com/com_ptr.h"
#include "platform/system/faults.h"

namespace lumora::test {

// Generous: a message that must come is waited for this long.
constexpr int kMessageDeadlineMs = 10000;
// Larger than any datagram of the channel.
constexpr size_t kMaxDatagram = 16384;

// Binds this process's debugger-channel address for its lifetime, so the
// test reads exactly what the code under test wrote. A thread of its own
// keeps the socket's short queue empty, so bursts of messages are not lost.
class DebugChannel {
 public:
  DebugChannel()
      : path_(platform::debugchannel::processAddress(::getpid())), fd_(bindDebugSocket(path_)) {
    bound_ = fd_ >= 0;
    if (bound_) reader_ = std::thread([this] { readLoop(); });
  }
  ~DebugChannel() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    closeDebugSocket(fd_, path_);
  }
  DebugChannel(const DebugChannel&) = delete;
  DebugChannel& operator=(const DebugChannel&) = delete;

  bool bound() const { return bound_; }

  // Every message that has arrived so far, oldest first; they are consumed.
  std::vector<std::string> drain() {
    // Whatever was sent before this call is in the socket or already read:
    // wait until the reader has emptied the socket.
    while (bound_ && pending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
  }

  // Messages up to and including the first that equals `text` (consumed);
  // empty when it did not come within the deadline.
  std::vector<std::string> waitFor(const std::string& text, int deadlineMs = kMessageDeadlineMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::vector<std::string>::iterator at;
    const bool found = arrived_.wait_for(lock, std::chrono::milliseconds(deadlineMs), [&] {
      at = std::find(messages_.begin(), messages_.end(), text);
      return at != messages_.end();
    });
    if (!found) return {};
    std::vector<std::string> upTo(messages_.begin(), at + 1);
    messages_.erase(messages_.begin(), at + 1);
    return upTo;
  }

 private:
  // Lets the reader thread store a datagram it has just taken.
  static constexpr int kSettleMs = 5;
  static constexpr int kPollSliceMs = 20;

  bool pending() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  void readLoop() {
    std::string buffer(kMaxDatagram, '\0');
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kPollSliceMs) != 1) continue;
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.emplace_back(buffer.data(), static_cast<size_t>(n));
      arrived_.notify_all();
    }
  }

  const std::string path_;
  const int fd_;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> messages_;
  std::thread reader_;
};

// Describes virtual cameras for the lifetime of the object (the JSON text
// itself in LUMORA_VIRTUAL_CAMERAS) and disarms every fault around it.
class VirtualCameras {
 public:
  explicit VirtualCameras(const std::string& json) {
    platform::faults::clearAll();
    ::setenv("LUMORA_VIRTUAL_CAMERAS", json.c_str(), 1);
  }
  ~VirtualCameras() {
    ::unsetenv("LUMORA_VIRTUAL_CAMERAS");
    platform::faults::clearAll();
  }
  VirtualCameras(const VirtualCameras&) = delete;
  VirtualCameras& operator=(const VirtualCameras&) = delete;
};

// One virtual camera's JSON with the given formats (each a JSON object text).
inline std::string cameraJson(const std::string& name, const std::string& formats,
                              const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "vendorId": "046D", "productId": "0825", "formats": [)" +
         formats + "]" + (extra.empty() ? "" : ", " + extra) + "}";
}

inline std::string formatJson(const char* pixelFormat, int width, int height, int num = 30,
                              int den = 1) {
  return std::string(R"({"pixelFormat": ")") + pixelFormat + R"(", "width": )" +
         std::to_string(width) + R"(, "height": )" + std::to_string(height) +
         R"(, "frameRate": [)" + std::to_string(num) + ", " + std::to_string(den) + "]}";
}

inline std::string camerasJson(const std::vector<std::string>& cameras) {
  std::string json = R"({"cameras": [)";
  for (size_t i = 0; i < cameras.size(); ++i) json += (i ? ", " : "") + cameras[i];
  return json + "]}";
}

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

// A camera object of the test's own, with its own engine state.
struct Camera {
  EngineState engine;
  ComPtr<Devices> devices = ComPtr<Devices>::adopt(new Devices(engine));
  ~Camera() { devices->CloseDevice(); }
  Devices* operator->() const { return devices.get(); }
};

}  // namespace lumora::test
