// The benchmark's camera: frames of one UYVY size that cost nothing to
// produce, as fast as asked or paced at a frame rate. Created by the bench
// provider on the interpreter's thread when the engine opens it, owned by the
// media source; waitFrame runs on the reader's worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/provider/provider.h"

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kUyvy = 0x59565955;
constexpr uint32_t kBytesPerUyvyPixel = 2;

// Nanoseconds on the steady clock; each frame carries the moment it was
// handed to the reader in its first bytes, so the consumer can tell the
// hand-off latency.
int64_t nowNanoseconds();
int64_t frameStamp(const uint8_t* frame);

// Frames every bench device handed to a reader so far: the samples the
// engine received, whether it delivered them or not.
uint64_t samplesDelivered();

// One frame size at `fps` frames a second, or unpaced with fps 0. A paced
// device keeps a camera's clock: a frame whose moment passed while nobody
// waited is skipped, as a driver with every buffer full drops it.
class BenchDevice final : public lumora::platform::CaptureDevice {
 public:
  BenchDevice(uint32_t width, uint32_t height, uint32_t fps);

  std::vector<lumora::platform::VideoFormat> nativeFormats() override { return {format_}; }
  HRESULT currentFormat(lumora::platform::VideoFormat* format) override;
  HRESULT setFormat(const lumora::platform::VideoFormat& format) override;
  HRESULT startStreaming() override;
  HRESULT stopStreaming() override;
  HRESULT waitFrame(std::chrono::milliseconds maxWait,
                    std::unique_ptr<lumora::platform::FrameLease>& lease,
                    HRESULT& frameStatus) override;
  void interruptWait() override;
  HRESULT getControl(lumora::ControlSet, long, long*, long*) override { return E_NOTIMPL; }
  HRESULT getControlRange(lumora::ControlSet, long, lumora::ControlRange*) override {
    return E_NOTIMPL;
  }
  HRESULT setControl(lumora::ControlSet, long, long, long) override { return E_NOTIMPL; }

 private:
  // Four buffers, as a driver's ring: the engine may hold three at once (the
  // newest frame, kept until taken; one being copied; one being delivered).
  static constexpr size_t kBufferCount = 4;

  const lumora::platform::VideoFormat format_;
  const Clock::duration period_;  // zero when unpaced
  std::vector<uint8_t> buffers_[kBufferCount];
  // Set while a buffer is lent; its lease clears it on any thread.
  std::atomic<bool> lent_[kBufferCount] = {};
  size_t turn_ = 0;  // worker only
  std::mutex mutex_;
  std::condition_variable changed_;
  bool streaming_ = false;         // guarded by mutex_
  bool interruptPending_ = false;  // guarded by mutex_
  Clock::time_point next_;         // guarded by mutex_
};

// Lists one bench device of the given size and rate.
class BenchProvider final : public lumora::platform::Provider {
 public:
  BenchProvider(uint32_t width, uint32_t height, uint32_t fps)
      : width_(width), height_(height), fps_(fps) {}
  std::vector<lumora::platform::DeviceEntry> listDevices() override;

 private:
  uint32_t width_, height_, fps_;
};

}  // namespace bench
