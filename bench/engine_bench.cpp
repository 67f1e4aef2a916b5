// Measures the frame hand-off of the capture engine on a bench device that
// costs nothing to produce a frame: frames per second through getframe, CPU
// time per handed-over frame against one plain memcpy of a frame, and the
// hand-off latency from the device's delivery to getframe's return.
//
//   lumora_engine_bench [seconds-per-size]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/devices.h"
#include "capture/engine_state.h"
#include "common/result.h"
#include "platform/provider/provider.h"

namespace {

using namespace lumora::platform;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUyvy = 0x59565955;
constexpr uint32_t kBytesPerUyvyPixel = 2;
// Two buffers: the reader lends one while the device fills the other.
constexpr size_t kBufferCount = 2;
constexpr int kMemcpyRepetitions = 50;
constexpr uint32_t kLatencyFps = 30;
constexpr int kLatencySamples = 150;

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Lease final : public FrameLease {
 public:
  Lease(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}
  const uint8_t* data() const override { return data_; }
  uint32_t length() const override { return length_; }
  uint32_t capacity() const override { return length_; }
  int64_t timestamp100ns() const override { return 0; }

 private:
  const uint8_t* data_;
  uint32_t length_;
};

// Frames of one UYVY size whose first eight bytes carry the moment the
// device handed them over; as fast as asked, or paced at a frame rate.
class BenchDevice final : public CaptureDevice {
 public:
  BenchDevice(uint32_t width, uint32_t height, uint32_t fps)
      : format_{kUyvy, width, height, fps == 0 ? 1000 : fps, 1}, paced_(fps != 0) {
    for (auto& buffer : buffers_) buffer.assign(width * height * kBytesPerUyvyPixel, 0x80);
  }
  std::vector<VideoFormat> nativeFormats() override { return {format_}; }
  HRESULT currentFormat(VideoFormat* format) override {
    *format = format_;
    return S_OK;
  }
  HRESULT setFormat(const VideoFormat& format) override {
    return format == format_ ? S_OK : E_INVALIDARG;
  }
  HRESULT startStreaming() override {
    next_ = Clock::now();
    return S_OK;
  }
  HRESULT stopStreaming() override { return S_OK; }
  HRESULT waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                    HRESULT& frameStatus) override {
    frameStatus = S_OK;
    if (paced_) {
      if (next_ - Clock::now() > maxWait) {
        std::this_thread::sleep_for(maxWait);
        return S_FALSE;
      }
      std::this_thread::sleep_until(next_);
      next_ += std::chrono::nanoseconds(1'000'000'000 / format_.rateNumerator);
    }
    std::vector<uint8_t>& buffer = buffers_[turn_++ % kBufferCount];
    const int64_t stamp = nowNanoseconds();
    std::memcpy(buffer.data(), &stamp, sizeof stamp);
    lease = std::make_unique<Lease>(buffer.data(), static_cast<uint32_t>(buffer.size()));
    return S_OK;
  }
  HRESULT getControl(ControlSet, long, long*, long*) override { return E_NOTIMPL; }
  HRESULT getControlRange(ControlSet, long, ControlRange*) override { return E_NOTIMPL; }
  HRESULT setControl(ControlSet, long, long, long) override { return E_NOTIMPL; }

 private:
  VideoFormat format_;
  bool paced_;
  std::vector<uint8_t> buffers_[kBufferCount];
  size_t turn_ = 0;
  Clock::time_point next_;
};

class BenchProvider final : public Provider {
 public:
  BenchProvider(uint32_t width, uint32_t height, uint32_t fps)
      : width_(width), height_(height), fps_(fps) {}
  std::vector<DeviceEntry> listDevices() override {
    DeviceEntry entry;
    entry.friendlyName = L"Bench";
    entry.devicePath = L"BENCH#{1}";
    entry.symbolicLink = L"BENCH#{2}";
    const uint32_t width = width_, height = height_, fps = fps_;
    entry.open = [width, height, fps](std::unique_ptr<CaptureDevice>& device) {
      device = std::make_unique<BenchDevice>(width, height, fps);
      return S_OK;
    };
    return {entry};
  }

 private:
  uint32_t width_, height_, fps_;
};

struct Camera {
  EngineState engine;
  ComPtr<Devices> devices = ComPtr<Devices>::adopt(new Devices(engine));
  ~Camera() { devices->CloseDevice(); }
};

bool openBenchCamera(Camera& camera, uint32_t width, uint32_t height, uint32_t fps) {
  setProvidersForTesting({std::make_shared<BenchProvider>(width, height, fps)});
  DeviceInfo info = {};
  std::strcpy(info.devicePath, "BENCH#{1}");
  return camera.devices->CInit(info);
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time, like the engine's figure, so that other load on the machine
// does not inflate it.
double memcpySeconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes, 0);
  const double start = threadCpuSeconds();
  for (int i = 0; i < kMemcpyRepetitions; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(to[bytes - 1] + 1);
  }
  return (threadCpuSeconds() - start) / kMemcpyRepetitions;
}

void throughput(uint32_t width, uint32_t height, double seconds) {
  Camera camera;
  if (!openBenchCamera(camera, width, height, 0)) {
    std::printf("%ux%u: could not open the bench camera\n", width, height);
    return;
  }
  FrameInfo frame = {};
  camera.devices->getframe(&frame);  // the buffer is allocated on the first frame
  long frames = 0;
  const double cpuStart = cpuSeconds();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (camera.devices->getframe(&frame) == Ok) ++frames;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpuPerFrame = (cpuSeconds() - cpuStart) / static_cast<double>(frames);
  const double copy = memcpySeconds(static_cast<size_t>(width) * height * kBytesPerUyvyPixel);
  std::printf("| %4ux%-4u UYVY | %8.1f | %12.1f | %9.1f | %5.2f |\n", width, height,
              static_cast<double>(frames) / wall, cpuPerFrame * 1e6, copy * 1e6,
              cpuPerFrame / copy);
}

void latency() {
  Camera camera;
  if (!openBenchCamera(camera, 640, 480, kLatencyFps)) {
    std::printf("latency: could not open the bench camera\n");
    return;
  }
  std::vector<double> microseconds;
  FrameInfo frame = {};
  camera.devices->getframe(&frame);
  while (microseconds.size() < kLatencySamples) {
    if (camera.devices->getframe(&frame) != Ok) continue;
    int64_t stamp = 0;
    std::memcpy(&stamp, frame.buffer, sizeof stamp);
    microseconds.push_back(static_cast<double>(nowNanoseconds() - stamp) / 1e3);
  }
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double q) {
    return microseconds[static_cast<size_t>(q * static_cast<double>(microseconds.size() - 1))];
  };
  std::printf(
      "\nhand-off latency at %u fps, 640x480 UYVY, %zu frames: median %.1f us, p99 %.1f us\n",
      kLatencyFps, microseconds.size(), at(0.5), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::printf("frames taken through getframe as fast as the device delivers them\n\n");
  std::printf("| format         |      fps | CPU/frame us | memcpy us | ratio |\n");
  std::printf("|----------------|----------|--------------|-----------|-------|\n");
  throughput(640, 480, seconds);
  throughput(1920, 1080, seconds);
  throughput(3840, 2160, seconds);
  latency();
  return 0;
}
