#include "platform/virtual/virtual_device.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>

#include "platform/platform.h"
#include "platform/provider/device_results.h"
#include "platform/virtual/description_source.h"
#include "platform/virtual/virtual_registry.h"

namespace lumora::platform::vcam {
namespace {

using std::chrono::nanoseconds;

// A rate of 0/n or n/0 describes no pace; such a stream runs at this rate.
constexpr uint64_t kFallbackFramesPerSecond = 30;
// Slower rates are paced at one frame an hour, which keeps the pacing
// arithmetic far from overflow.
constexpr nanoseconds kMaxFramePeriod = std::chrono::hours(1);
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
using Ticks100ns = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

nanoseconds framePeriod(const VideoFormat& format) {
  if (format.rateNumerator == 0 || format.rateDenominator == 0) {
    return nanoseconds(kNanosecondsPerSecond / kFallbackFramesPerSecond);
  }
  // At most 2^32 * 10^9, which fits 64 bits.
  const uint64_t ns =
      uint64_t{format.rateDenominator} * kNanosecondsPerSecond / format.rateNumerator;
  // The lower bound matters because waitFrame divides by the period: 4,000,000,000 frames per
  // second would truncate to 0 ns. A rate of 30000/1001 gives 1001 * 10^9 / 30000 = 33,366,666 ns.
  return std::clamp(nanoseconds(static_cast<int64_t>(ns)), nanoseconds(1), kMaxFramePeriod);
}

// Hands one stamped slot to the reader and gives it back when destroyed.
// Created by waitFrame on the reader's worker, owned by the sample built on
// it, destroyed on whichever thread drops that sample.
class RingLease final : public FrameLease {
 public:
  RingLease(std::shared_ptr<CameraState> camera, std::shared_ptr<FrameRing> ring, uint32_t slot,
            int64_t timestamp100ns, std::chrono::steady_clock::time_point made)
      : camera_(std::move(camera)),
        ring_(std::move(ring)),
        slot_(slot),
        timestamp_(timestamp100ns),
        made_(made) {}
  RingLease(const RingLease&) = delete;
  RingLease& operator=(const RingLease&) = delete;
  ~RingLease() override {
    {
      MutexLock lock(camera_->mtx);
      // The slot goes back to the ring it came from, which after a format change may no longer be
      // the device's current one.
      ring_->release(slot_);
    }
    camera_->wake.notify_all();
  }

  const uint8_t* data() const override { return ring_->data(slot_); }
  uint32_t length() const override { return ring_->length(slot_); }
  uint32_t capacity() const override { return ring_->capacity(slot_); }
  int64_t timestamp100ns() const override { return timestamp_; }
  std::optional<std::chrono::steady_clock::time_point> captureTime() const override {
    return made_;
  }

 private:
  const std::shared_ptr<CameraState> camera_;
  const std::shared_ptr<FrameRing> ring_;
  const uint32_t slot_;
  const int64_t timestamp_;
  const std::chrono::steady_clock::time_point made_;
};

}  // namespace

VirtualDevice::VirtualDevice(std::shared_ptr<CameraState> camera, WaitClock clock)
    : camera_(std::move(camera)),
      clock_(std::move(clock)),
      current_(camera_->description.currentFormat) {}

bool VirtualDevice::heldElsewhere() {
  return !camera_->streamKey.empty() && StreamHold::heldElsewhere(camera_->streamKey);
}

bool VirtualDevice::gone() {
  MutexLock lock(camera_->mtx);
  return camera_->loss.gone();
}

std::vector<VideoFormat> VirtualDevice::nativeFormats() {
  return camera_->description.formats;
}

HRESULT VirtualDevice::currentFormat(VideoFormat* format) {
  if (format == nullptr) return E_POINTER;
  MutexLock lock(camera_->mtx);
  *format = current_;
  return S_OK;
}

HRESULT VirtualDevice::setFormat(const VideoFormat& format) {
  const bool busy = heldElsewhere();
  MutexLock lock(camera_->mtx);
  if (camera_->loss.gone()) return kDeviceGone;
  if (streaming_) return E_UNEXPECTED;
  if (busy) return kDeviceBusy;
  const std::vector<VideoFormat>& native = camera_->description.formats;
  if (std::find(native.begin(), native.end(), format) == native.end()) {
    return MF_E_INVALIDMEDIATYPE;
  }
  current_ = format;
  return S_OK;
}

HRESULT VirtualDevice::startStreaming() {
  VideoFormat format;
  std::shared_ptr<FrameRing> ring;
  PictureLook look;
  {
    MutexLock lock(camera_->mtx);
    if (camera_->loss.gone()) return kDeviceGone;
    if (streaming_) return S_OK;
    format = current_;
    ring = ring_;
    look = camera_->picture.look(camera_->controls);
  }
  // The watch is armed first and the description read again after: a change
  // written since the listing that opened this device (an unplug, a fault
  // armed) is seen by the read, any later one by the watch.
  std::unique_ptr<DescriptionWatch> watch =
      DescriptionWatch::start(describedFilePath(), [] { refreshVirtualCameras(); });
  refreshVirtualCameras();
  if (gone()) return kDeviceGone;
  std::unique_ptr<StreamHold> hold;
  if (!camera_->streamKey.empty()) {
    const HRESULT hr = StreamHold::acquire(camera_->streamKey, &hold);
    if (FAILED(hr)) return hr;
  }
  // Rendering a large format takes a while; the lock is not held meanwhile
  // so that control reads stay prompt.
  if (!ring || !(ring->format() == format)) {
    try {
      ring = std::make_shared<FrameRing>(format, look);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  {
    MutexLock lock(camera_->mtx);
    if (camera_->loss.gone()) return kDeviceGone;
    if (streaming_) return S_OK;
    if (!(current_ == format)) return E_UNEXPECTED;  // the format changed meanwhile
    std::swap(watch_, watch);
    std::swap(hold_, hold);
    ring_ = std::move(ring);
    streaming_ = true;
    ++generation_;
    start_ = clock_();
    period_ = framePeriod(format);
    lastIndex_ = -1;
  }
  camera_->wake.notify_all();
  return S_OK;
}

HRESULT VirtualDevice::stopStreaming() {
  // Both end after the lock is let go.
  std::unique_ptr<DescriptionWatch> watch;
  std::unique_ptr<StreamHold> hold;
  {
    MutexLock lock(camera_->mtx);
    if (!streaming_) return S_OK;
    streaming_ = false;
    ++generation_;
    watch = std::move(watch_);
    hold = std::move(hold_);
  }
  camera_->wake.notify_all();
  return S_OK;
}

HRESULT VirtualDevice::waitFrame(std::chrono::milliseconds maxWait,
                                 std::unique_ptr<FrameLease>& lease, HRESULT& frameStatus) {
  lease.reset();
  frameStatus = S_OK;
  const WaitDeadline deadline(clock_, maxWait);
  MutexLock lock(camera_->mtx);
  camera_->wake.wait_until(lock.native(), deadline.at(), [&]() REQUIRES(camera_->mtx) {
    return camera_->loss.gone() || streaming_ || interruptPending_;
  });
  if (camera_->loss.gone()) return kDeviceGone;
  if (interruptPending_) {
    interruptPending_ = false;
    return S_FALSE;
  }
  if (!streaming_) return S_FALSE;

  const bool paced = camera_->description.pacing == Pacing::FrameRate;
  const uint64_t generation = generation_;
  uint32_t redraws = 0;
  const auto interrupted = [&]() REQUIRES(camera_->mtx) {
    return camera_->loss.gone() || generation_ != generation || interruptPending_;
  };
  for (;;) {
    if (camera_->loss.gone()) return kDeviceGone;
    if (interruptPending_) {
      interruptPending_ = false;
      return S_FALSE;
    }
    if (generation_ != generation) return S_FALSE;  // stopped meanwhile
    const Clock::time_point now = deadline.now();
    int64_t index = lastIndex_ + 1;
    if (paced) {
      const int64_t produced = (now - start_) / period_;
      if (produced <= lastIndex_) {
        if (now >= deadline.at()) return S_FALSE;
        const Clock::time_point due = start_ + period_ * (lastIndex_ + 1);
        camera_->wake.wait_until(lock.native(), std::min(due, deadline.at()), interrupted);
        continue;
      }
      index = produced;
    }
    if (!ring_->hasFreeSlot()) {
      // The reader holds every slot; a real camera drops frames meanwhile.
      if (now >= deadline.at()) return S_FALSE;
      camera_->wake.wait_until(lock.native(), deadline.at(), [&]() REQUIRES(camera_->mtx) {
        return interrupted() || ring_->hasFreeSlot();
      });
      continue;
    }
    // A slot that shows an older look is drawn again first, without the
    // lock: drawing a large MJPG frame takes milliseconds. Meanwhile another
    // slot may come free and be the one to go out, so this repeats, at most
    // once a slot (controls written on and on wait for a later frame).
    const PictureLook look = camera_->picture.look(camera_->controls);
    const std::optional<uint32_t> slot = ring_->freeSlot(static_cast<uint64_t>(index));
    if (redraws < FrameRing::kSlots && slot && !ring_->shows(*slot, look)) {
      ++redraws;
      const std::shared_ptr<FrameRing> ring = ring_;
      const uint32_t capacity = ring->capacity(*slot);
      lock.unlock();
      std::optional<FrameRing::Drawing> drawing;
      try {
        drawing = FrameRing::draw(ring->format(), *slot, look, capacity);
      } catch (const std::bad_alloc&) {
        // Out of memory: the frame goes out as it was drawn before.
      }
      lock.lock();
      if (drawing && ring_ == ring && generation_ == generation && !ring->leased(*slot)) {
        ring->install(*slot, std::move(*drawing));
      }
      continue;
    }
    const Clock::duration timestamp = paced ? Clock::duration(period_ * index) : now - start_;
    return deliver(index, timestamp, lease);
  }
}

void VirtualDevice::interruptWait() {
  {
    MutexLock lock(camera_->mtx);
    // Set under the mutex, so a waiter cannot miss it between checking its condition and falling
    // asleep.
    interruptPending_ = true;
  }
  camera_->wake.notify_all();
}

HRESULT VirtualDevice::deliver(int64_t index, Clock::duration timestamp,
                               std::unique_ptr<FrameLease>& lease) {
  const std::optional<uint32_t> slot = ring_->stampFree(static_cast<uint64_t>(index));
  if (!slot) return S_FALSE;
  lastIndex_ = index;
  camera_->picture.afterFrame(camera_->controls, ring_->format());
  // The frame counts as made when it fell due (a paced camera) or when it
  // was asked for (an unpaced one): never after it is handed over.
  lease = std::make_unique<RingLease>(camera_, ring_, *slot,
                                      std::chrono::duration_cast<Ticks100ns>(timestamp).count(),
                                      start_ + timestamp);
  return S_OK;
}

HRESULT VirtualDevice::getControl(ControlSet set, long property, long* value, long* flags) {
  // gone() has released the camera mutex before the controls are called; getControlRange and
  // setControl keep the same order.
  if (gone()) return kDeviceGone;
  return camera_->controls.get(set, property, value, flags);
}

HRESULT VirtualDevice::getControlRange(ControlSet set, long property, ControlRange* range) {
  if (gone()) return kDeviceGone;
  return camera_->controls.getRange(set, property, range);
}

HRESULT VirtualDevice::setControl(ControlSet set, long property, long value, long flags) {
  if (gone()) return kDeviceGone;
  return camera_->controls.set(set, property, value, flags);
}

}  // namespace lumora::platform::vcam
