// Measures what a virtual camera's picture costs, and prints Markdown tables:
//
// * render: one ring slot's picture rendered (and for MJPG encoded), the
//   work done when a stream starts and whenever the picture changes;
// * delivery: frames of an unpaced virtual camera taken one after another
//   through its device, CPU per frame and frames a second: with the
//   controls left alone (the usual stream, each frame only stamped), with
//   auto exposure on, and with the brightness changed before every frame
//   (the worst case: every frame drawn afresh).
//
// CPU is the process's (every thread). Each cell is the median of `runs`.
//
//   lumora_virtual_camera_bench [seconds-per-case] [runs]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/enumeration/direct_show.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "platform/virtual/pattern.h"
#include "platform/virtual/pixel_format.h"

namespace {

using namespace lumora::platform;
using lumora::ControlSet;

constexpr const char* kFormats[] = {"YUY2", "UYVY", "NV12", "Y8", "MJPG"};
struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
constexpr int kRenders = 8;
constexpr long kBrightnessMin = 0;
constexpr long kBrightnessMax = 255;
constexpr long kManual = 2;
constexpr long kAuto = 1;

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void describe(const char* format, Size size) {
  const std::string json =
      std::string(
          R"([{"name": "Bench", "vendorId": "046D", "productId": "0825", "pacing": "unpaced",
      "formats": [{"pixelFormat": ")") +
      format + R"(", "width": )" + std::to_string(size.width) + R"(, "height": )" +
      std::to_string(size.height) + R"(}],
      "controls": [{"name": "brightness", "min": 0, "max": 255, "default": 128},
                   {"name": "exposure", "min": -11, "max": -2, "default": -6, "autoCapable": true}]}])";
  ::setenv("LUMORA_VIRTUAL_CAMERAS", json.c_str(), 1);
}

// Microseconds to render one slot.
double renderMicroseconds(const char* format, Size size) {
  const VideoFormat f{*vcam::fourccFromText(format), size.width, size.height, 30, 1};
  std::vector<double> times;
  for (int i = 0; i < kRenders; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const vcam::RenderedFrame frame = vcam::renderSlot(f, static_cast<uint32_t>(i % 4));
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (frame.bytes.empty()) std::abort();
  }
  return median(times);
}

enum class Case { Untouched, AutoExposure, BrightnessEveryFrame };

struct Delivery {
  double cpuMicrosecondsPerFrame;
  double framesPerSecond;
};

Delivery deliver(const char* format, Size size, Case what, double seconds) {
  describe(format, size);
  std::vector<DeviceEntry> entries = makeVirtualProvider()->listDevices();
  std::unique_ptr<CaptureDevice> device;
  if (entries.empty() || entries[0].open(device) != S_OK) std::abort();
  device->setControl(ControlSet::CameraControl, CameraControl_Exposure, -6,
                     what == Case::AutoExposure ? kAuto : kManual);
  if (device->startStreaming() != S_OK) std::abort();
  long frames = 0;
  long brightness = kBrightnessMin;
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (what == Case::BrightnessEveryFrame) {
      brightness = brightness == kBrightnessMax ? kBrightnessMin : brightness + 1;
      device->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, brightness, kManual);
    }
    std::unique_ptr<FrameLease> lease;
    HRESULT status = S_OK;
    if (device->waitFrame(std::chrono::milliseconds(1000), lease, status) != S_OK || !lease) {
      std::abort();
    }
    ++frames;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpuSeconds() - cpuStart;
  device->stopStreaming();
  // Back to the described values for the next case.
  device->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 128, kManual);
  device->setControl(ControlSet::CameraControl, CameraControl_Exposure, -6, kManual);
  return Delivery{cpu * 1e6 / static_cast<double>(frames), static_cast<double>(frames) / wall};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

  std::printf("## Render one slot (µs, median of %d)\n\n| format |", kRenders);
  for (const Size& s : kSizes) std::printf(" %ux%u |", s.width, s.height);
  std::printf("\n|---|");
  for (size_t i = 0; i < std::size(kSizes); ++i) std::printf("---|");
  std::printf("\n");
  for (const char* format : kFormats) {
    std::printf("| %s |", format);
    for (const Size& s : kSizes) std::printf(" %.0f |", renderMicroseconds(format, s));
    std::printf("\n");
  }

  const struct {
    Case what;
    const char* name;
  } cases[] = {{Case::Untouched, "controls untouched"},
               {Case::AutoExposure, "auto exposure on"},
               {Case::BrightnessEveryFrame, "brightness changed every frame"}};
  const Size size{1280, 720};
  std::printf(
      "\n## Delivery, unpaced, %ux%u (CPU µs per frame / frames a second, median of %d runs "
      "of %.1f s)\n\n| case |",
      size.width, size.height, runs, seconds);
  for (const char* format : kFormats) std::printf(" %s |", format);
  std::printf("\n|---|");
  for (size_t i = 0; i < std::size(kFormats); ++i) std::printf("---|");
  std::printf("\n");
  for (const auto& c : cases) {
    std::printf("| %s |", c.name);
    for (const char* format : kFormats) {
      std::vector<double> cpu;
      std::vector<double> rate;
      for (int r = 0; r < runs; ++r) {
        const Delivery d = deliver(format, size, c.what, seconds);
        cpu.push_back(d.cpuMicrosecondsPerFrame);
        rate.push_back(d.framesPerSecond);
      }
      std::printf(" %.2f / %.0f |", median(cpu), median(rate));
    }
    std::printf("\n");
  }
  return 0;
}
