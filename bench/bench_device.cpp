/*
 * Produces frames by lending out prefilled buffers, with only a time stamp written into each. The
 * provider's entry opens a device, startStreaming sets the first due time, and waitFrame then
 * waits, picks a free buffer and hands it over as a lease. The mutex and condition variable cover
 * streaming state, interrupts and pacing; buffers return through atomic flags instead, so dropping
 * a lease takes no lock.
 */
#include "bench_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace bench {
namespace {

using namespace lumora::platform;

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// Shared by all devices and never reset, so a caller measures an interval by subtracting two
// readings.
std::atomic<uint64_t> samples{0};

// Borrows both the bytes and the flag from the device, so a lease must not outlive it.
class Lease final : public FrameLease {
 public:
  Lease(const uint8_t* data, uint32_t length, std::atomic<bool>& lent)
      : data_(data), length_(length), lent_(lent) {}
  // Release pairs with the acquire load in waitFrame: the holder's reads of the buffer finish
  // before it is stamped again.
  ~Lease() override { lent_.store(false, std::memory_order_release); }
  const uint8_t* data() const override { return data_; }
  uint32_t length() const override { return length_; }
  uint32_t capacity() const override { return length_; }
  int64_t timestamp100ns() const override { return 0; }

 private:
  const uint8_t* data_;
  uint32_t length_;
  std::atomic<bool>& lent_;
};

}  // namespace

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

uint64_t samplesDelivered() {
  return samples.load(std::memory_order_relaxed);
}

int64_t frameStamp(const uint8_t* frame) {
  int64_t stamp = 0;
  std::memcpy(&stamp, frame, sizeof stamp);
  return stamp;
}

// Unpaced devices still report a rate of 1000. The period is whole nanoseconds: 30 fps gives
// 33,333,333.
BenchDevice::BenchDevice(uint32_t width, uint32_t height, uint32_t fps)
    : format_{kUyvy, width, height, fps == 0 ? 1000 : fps, 1},
      period_(fps == 0 ? Clock::duration::zero()
                       : std::chrono::duration_cast<Clock::duration>(
                             std::chrono::nanoseconds(kNanosecondsPerSecond / fps))) {
  for (auto& buffer : buffers_) buffer.assign(size_t{width} * height * kBytesPerUyvyPixel, 0x80);
}

HRESULT BenchDevice::currentFormat(VideoFormat* format) {
  *format = format_;
  return S_OK;
}

HRESULT BenchDevice::setFormat(const VideoFormat& format) {
  return format == format_ ? S_OK : E_INVALIDARG;
}

HRESULT BenchDevice::startStreaming() {
  std::lock_guard<std::mutex> lock(mutex_);
  streaming_ = true;
  next_ = Clock::now() + period_;
  changed_.notify_all();
  return S_OK;
}

HRESULT BenchDevice::stopStreaming() {
  std::lock_guard<std::mutex> lock(mutex_);
  streaming_ = false;
  changed_.notify_all();
  return S_OK;
}

HRESULT BenchDevice::waitFrame(std::chrono::milliseconds maxWait,
                               std::unique_ptr<FrameLease>& lease, HRESULT& frameStatus) {
  frameStatus = S_OK;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // One deadline bounds both waits below, so together they don't exceed maxWait.
    const Clock::time_point deadline = Clock::now() + maxWait;
    // Consumes the request, so one interrupt ends one wait.
    const auto interrupted = [&] {
      if (!interruptPending_) return false;
      interruptPending_ = false;
      return true;
    };
    if (!changed_.wait_until(lock, deadline, [&] { return streaming_ || interruptPending_; }) ||
        interrupted()) {
      return S_FALSE;
    }
    if (period_ != Clock::duration::zero()) {
      // With a 10 ms period, next_ at 100 and now at 137, next_ becomes 130: that frame is due at
      // once and the following one at 140.
      const Clock::time_point now = Clock::now();
      // Frames nobody waited for are gone; the latest one due is next.
      if (now - next_ >= period_) next_ = now - (now - next_) % period_;
      const Clock::time_point until = std::min(next_, deadline);
      if (changed_.wait_until(lock, until, [&] { return !streaming_ || interruptPending_; })) {
        interrupted();
        return S_FALSE;
      }
      // The caller's time ran out first; next_ stays put, so a later call can still get this
      // frame.
      if (until < next_) return S_FALSE;
      next_ += period_;
    }
  }
  // The next buffer not lent; with every buffer lent the frame is dropped,
  // as a driver drops it with no buffer queued.
  size_t index = kBufferCount;
  // Starts after the buffer lent last. A separate load and store suffice because only the worker
  // sets flags; other threads just clear them.
  for (size_t i = 0; i < kBufferCount && index == kBufferCount; ++i) {
    const size_t candidate = (turn_ + i) % kBufferCount;
    if (!lent_[candidate].load(std::memory_order_acquire)) index = candidate;
  }
  if (index == kBufferCount) return S_FALSE;
  turn_ = index + 1;
  lent_[index].store(true, std::memory_order_relaxed);
  std::vector<uint8_t>& buffer = buffers_[index];
  // Stamped after the pacing wait, so latency excludes it.
  const int64_t stamp = nowNanoseconds();
  std::memcpy(buffer.data(), &stamp, sizeof stamp);
  lease =
      std::make_unique<Lease>(buffer.data(), static_cast<uint32_t>(buffer.size()), lent_[index]);
  samples.fetch_add(1, std::memory_order_relaxed);
  return S_OK;
}

// With no wait in progress the flag persists and the next waitFrame returns S_FALSE; repeated
// calls before that merge into one.
void BenchDevice::interruptWait() {
  std::lock_guard<std::mutex> lock(mutex_);
  interruptPending_ = true;
  changed_.notify_all();
}

std::vector<DeviceEntry> BenchProvider::listDevices() {
  DeviceEntry entry;
  entry.friendlyName = L"Bench";
  entry.devicePath = L"BENCH#{1}";
  entry.symbolicLink = L"BENCH#{2}";
  // Local copies keep the lambda from capturing this, so an entry can outlive its provider.
  const uint32_t width = width_, height = height_, fps = fps_;
  entry.open = [width, height, fps](std::unique_ptr<CaptureDevice>& device) {
    device = std::make_unique<BenchDevice>(width, height, fps);
    return S_OK;
  };
  return {entry};
}

}  // namespace bench
