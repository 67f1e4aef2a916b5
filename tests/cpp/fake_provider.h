// A fake device for tests of the platform layer and of anything
// built on it. The test keeps a FakeCamera (shared state) and lists its
// entry() through test::ListedDevices (listed_devices.h); the device that
// the platform opens from it only reads and writes that state, so the test
// can:
//   - queue frames (pushFrame) or single-frame failures (pushFrameStatus),
//   - make the device fail for good (failWaits, as if unplugged),
//   - see streaming starts and stops, outstanding leases, opened and closed
//     devices, and the controls that were set.
// waitFrame hands out queued frames only while streaming. Everything is
// guarded by one mutex, so tests may drive the camera from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/provider/provider.h"

namespace lumora::fake {

using lumora::ControlRange;
using lumora::ControlSet;
using platform::CaptureDevice;
using platform::DeviceEntry;
using platform::FrameLease;
using platform::VideoFormat;

constexpr uint32_t kFourCC_YUY2 = 0x32595559;
constexpr uint32_t kFourCC_UYVY = 0x59565955;

class FakeCamera : public std::enable_shared_from_this<FakeCamera> {
  // Runs `f` under the camera's mutex (defined first: the members below use it).
  template <typename F>
  auto locked(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 public:
  FakeCamera() = default;

  // Formats the device offers, in order; the first one is current at start.
  std::vector<VideoFormat> natives{{kFourCC_YUY2, 640, 480, 30, 1},
                                   {kFourCC_YUY2, 640, 480, 15, 1},
                                   {kFourCC_UYVY, 320, 240, 30, 1}};

  void pushFrame(std::vector<uint8_t> bytes, int64_t timestamp = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(bytes), timestamp, std::nullopt, S_OK});
    changed_.notify_all();
  }
  // A frame the device stamped with its capture time on the steady clock.
  void pushCapturedFrame(std::vector<uint8_t> bytes,
                         std::chrono::steady_clock::time_point captured) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(bytes), 0, captured, S_OK});
    changed_.notify_all();
  }
  void pushFrameStatus(HRESULT status) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({{}, 0, std::nullopt, status});
    changed_.notify_all();
  }
  // Every later waitFrame fails with `error`.
  void failWaits(HRESULT error) {
    std::lock_guard<std::mutex> lock(mutex_);
    waitError_ = error;
    changed_.notify_all();
  }

  bool streaming() const {
    return locked([&] { return streaming_; });
  }
  int starts() const {
    return locked([&] { return starts_; });
  }
  int leasesOut() const {
    return locked([&] { return leasesOut_; });
  }
  int devicesOpen() const {
    return locked([&] { return devicesOpen_; });
  }
  VideoFormat current() const {
    return locked([&] { return current_; });
  }
  // Value and flags last set for a control, as Get reports them.
  std::pair<long, long> control(ControlSet set, long property) const {
    return locked([&] { return controls_[{set, property}]; });
  }

  // A listing entry whose open() opens this camera.
  DeviceEntry entry(std::wstring name, std::wstring path) {
    DeviceEntry e;
    e.friendlyName = std::move(name);
    e.devicePath = path;
    e.symbolicLink = std::move(path);
    std::weak_ptr<FakeCamera> self = weak_from_this();
    e.open = [self](std::unique_ptr<CaptureDevice>& device) -> HRESULT {
      auto camera = self.lock();
      if (!camera) return E_FAIL;
      device = std::make_unique<Device>(camera);
      return S_OK;
    };
    return e;
  }

 private:
  struct Frame {
    std::vector<uint8_t> bytes;
    int64_t timestamp;
    std::optional<std::chrono::steady_clock::time_point> captured;
    HRESULT status;
  };

  class Lease final : public FrameLease {
   public:
    Lease(std::shared_ptr<FakeCamera> camera, Frame frame)
        : camera_(std::move(camera)), frame_(std::move(frame)) {}
    ~Lease() override {
      std::lock_guard<std::mutex> lock(camera_->mutex_);
      --camera_->leasesOut_;
    }
    const uint8_t* data() const override { return frame_.bytes.data(); }
    uint32_t length() const override { return static_cast<uint32_t>(frame_.bytes.size()); }
    uint32_t capacity() const override { return length(); }
    int64_t timestamp100ns() const override { return frame_.timestamp; }
    std::optional<std::chrono::steady_clock::time_point> captureTime() const override {
      return frame_.captured;
    }

   private:
    std::shared_ptr<FakeCamera> camera_;
    Frame frame_;
  };

  class Device final : public CaptureDevice {
   public:
    explicit Device(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {
      camera_->locked([&] { return ++camera_->devicesOpen_; });
    }
    ~Device() override {
      camera_->locked([&] { return --camera_->devicesOpen_; });
    }
    std::vector<VideoFormat> nativeFormats() override { return camera_->natives; }
    HRESULT currentFormat(VideoFormat* format) override {
      *format = camera_->current();
      return S_OK;
    }
    HRESULT setFormat(const VideoFormat& format) override {
      std::lock_guard<std::mutex> lock(camera_->mutex_);
      if (camera_->streaming_) return E_FAIL;  // the contract: only while stopped
      camera_->current_ = format;
      return S_OK;
    }
    HRESULT startStreaming() override {
      std::lock_guard<std::mutex> lock(camera_->mutex_);
      camera_->streaming_ = true;
      ++camera_->starts_;
      camera_->changed_.notify_all();
      return S_OK;
    }
    HRESULT stopStreaming() override {
      std::lock_guard<std::mutex> lock(camera_->mutex_);
      camera_->streaming_ = false;
      // A waiting reader hears of it at once, as from a real device.
      camera_->changed_.notify_all();
      return S_OK;
    }
    HRESULT waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                      HRESULT& frameStatus) override {
      std::unique_lock<std::mutex> lock(camera_->mutex_);
      auto& c = *camera_;
      const bool wasStreaming = c.streaming_;
      c.changed_.wait_for(lock, maxWait, [&] {
        return FAILED(c.waitError_) || interruptPending_ || (wasStreaming && !c.streaming_) ||
               (c.streaming_ && !c.queue_.empty());
      });
      if (FAILED(c.waitError_)) return c.waitError_;
      if (interruptPending_) {
        interruptPending_ = false;
        return S_FALSE;
      }
      if (!c.streaming_ || c.queue_.empty()) return S_FALSE;
      Frame frame = std::move(c.queue_.front());
      c.queue_.pop_front();
      if (FAILED(frame.status)) {
        frameStatus = frame.status;
        return S_OK;
      }
      ++c.leasesOut_;
      lease = std::make_unique<Lease>(camera_, std::move(frame));
      return S_OK;
    }
    void interruptWait() override {
      std::lock_guard<std::mutex> lock(camera_->mutex_);
      interruptPending_ = true;
      camera_->changed_.notify_all();
    }
    HRESULT getControl(ControlSet set, long property, long* value, long* flags) override {
      auto [v, f] = camera_->control(set, property);
      *value = v;
      *flags = f;
      return S_OK;
    }
    HRESULT getControlRange(ControlSet, long property, ControlRange* range) override {
      *range = ControlRange{0, 100 + property, 1, 50, 3};
      return S_OK;
    }
    HRESULT setControl(ControlSet set, long property, long value, long flags) override {
      camera_->locked([&] { return camera_->controls_[{set, property}] = {value, flags}; });
      return S_OK;
    }

   private:
    std::shared_ptr<FakeCamera> camera_;
    bool interruptPending_ = false;  // guarded by the camera's mutex
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> queue_;
  HRESULT waitError_ = S_OK;
  VideoFormat current_ = natives[0];
  bool streaming_ = false;
  int starts_ = 0;
  int leasesOut_ = 0;
  int devicesOpen_ = 0;
  mutable std::map<std::pair<ControlSet, long>, std::pair<long, long>> controls_;
};

// The current reference count of `object`, without changing it.
inline ULONG refCount(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace lumora::fake
