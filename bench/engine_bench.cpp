// Measures the frame hand-off of the capture engine on a bench device that
// costs nothing to produce a frame, and prints Markdown tables:
//
// * unpaced: frames through getframe as fast as the device delivers them;
//   samples dropped while a frame is held count in the CPU per frame;
// * paced at 30, 120 and 500 frames a second, as cameras deliver: CPU per
//   second and per delivered frame against the floor of one memcpy of every
//   delivered frame, and the hand-off latency from the device's delivery to
//   getframe's return;
// * the same cases through readFrame, which takes the newest frame not taken
//   before and lets go of the one before it;
// * a consumer that keeps each frame for a while before asking for the next,
//   as a program that works on each frame does: the samples that arrive
//   meanwhile, through getframe and readFrame.
//
// CPU is the process's user and system time (every thread); context switches
// are the process's voluntary and involuntary ones, per delivered frame. Each
// case runs `runs` times, interleaved, and every cell shows the median and
// the range of the runs. Samples per frame: what the device handed to the
// engine for each frame the consumer took; copies per frame: the frames the
// engine copied for each one taken.
//
// Two floors for one copy of a frame: memcpy, the same bytes copied again
// and again (in cache), and cold memcpy, a frame copied from memory no cache
// holds into a block that was last written long ago, as a camera's frame is
// when the consumer takes it.
//
//   lumora_engine_bench [seconds-per-case] [runs]
//   lumora_engine_bench seconds runs WIDTHxHEIGHT@FPS [getframe|readFrame [hold-ms]]
//     (one case, for profiling)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_device.h"
#include "capture/devices.h"
#include "capture/engine_state.h"
#include "common/result.h"
#include "platform/provider/provider.h"

namespace {

using namespace bench;
using namespace lumora::platform;

constexpr int kMemcpyRepetitions = 50;
// Cold copies: more than the machine's caches hold is written between two.
constexpr size_t kEvictionBytes = size_t{64} << 20;
constexpr size_t kCacheLine = 64;
constexpr int kColdRepetitions = 20;
constexpr uint32_t kPacedRates[] = {30, 120, 500};
struct Size {
  uint32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
constexpr size_t kSizeCount = std::size(kSizes);
constexpr size_t kRateCount = std::size(kPacedRates);
// The held-frame cases: the consumer sleeps this long with each frame, at
// these rates (several samples arrive meanwhile).
constexpr auto kHoldTime = std::chrono::milliseconds(20);
constexpr uint32_t kHeldRates[] = {120, 500};
constexpr size_t kHeldRateCount = std::size(kHeldRates);
// Room for the latencies of the fastest paced case.
constexpr size_t kLatencyReserve = 1 << 16;

struct Usage {
  double cpuSeconds;
  long contextSwitches;
  long voluntarySwitches;
};

Usage processUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
          usage.ru_nvcsw + usage.ru_nivcsw, usage.ru_nvcsw};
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

// One copy of a frame that no cache holds, into a block no cache holds.
double coldMemcpySeconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes, 0);
  std::vector<uint8_t> eviction(kEvictionBytes, 0);
  double total = 0;
  for (int i = 0; i < kColdRepetitions; ++i) {
    for (size_t at = 0; at < eviction.size(); at += kCacheLine) ++eviction[at];
    const double start = threadCpuSeconds();
    std::memcpy(to.data(), from.data(), bytes);
    total += threadCpuSeconds() - start;
    from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(to[bytes - 1] + 1);
  }
  return total / kColdRepetitions;
}

struct Camera {
  EngineState engine;
  ComPtr<Devices> devices = ComPtr<Devices>::adopt(new Devices(engine));
  ~Camera() { devices->CloseDevice(); }
};

bool openBenchCamera(Camera& camera, Size size, uint32_t fps) {
  setProvidersForTesting({std::make_shared<BenchProvider>(size.width, size.height, fps)});
  DeviceInfo info = {};
  std::strcpy(info.devicePath, "BENCH#{1}");
  return camera.devices->CInit(info);
}

// How the consumer takes its frames.
enum class Consumer { Getframe, ReadFrame };

struct Measurement {
  double fps = 0;                // delivered frames per wall-clock second
  double samplesPerFrame = 0;    // samples the device delivered per frame taken
  double cpuPerFrame = 0;        // seconds
  double cpuPerSecond = 0;       // seconds of CPU per wall-clock second
  double switchesPerFrame = 0;   // context switches
  double voluntaryPerFrame = 0;  // of which the threads gave up the processor themselves
  double latencyMedian = 0;      // microseconds, paced only
  double latencyP99 = 0;         // microseconds, paced only
  double copiesPerFrame = 0;     // frames the engine copied per frame taken
  double copySeconds = 0;        // one memcpy of a frame of that size, same run
  double coldCopySeconds = 0;    // held cases only: one cold memcpy of that size
  double wakeCopySeconds = 0;    // paced only: one wake-up and one memcpy, same pace
};

double quantile(std::vector<double>& values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// The least a paced camera costs per frame: one thread that sleeps until
// each frame is due and copies it, as a single-threaded reader would. CPU
// seconds per frame.
double wakeAndCopySeconds(Size size, uint32_t fps, double seconds) {
  const size_t bytes = size_t{size.width} * size.height * kBytesPerUyvyPixel;
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes, 0);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  const double start = threadCpuSeconds();
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  long frames = 0;
  for (auto due = Clock::now() + period; due < end; due += period, ++frames) {
    std::this_thread::sleep_until(due);
    std::memcpy(to.data(), from.data(), bytes);
    from[static_cast<size_t>(frames) % bytes] = static_cast<uint8_t>(to[bytes - 1] + 1);
  }
  return (threadCpuSeconds() - start) / static_cast<double>(std::max(frames, 1L));
}

// The next frame's bytes through `consumer`, or null when none came in time.
// `held` keeps readFrame's frame until the next call, as a caller that drops
// each frame for the next does.
const uint8_t* nextFrame(Devices& devices, Consumer consumer, FrameRef& held) {
  if (consumer == Consumer::ReadFrame) {
    return devices.readFrame(kFrameWaitMilliseconds, &held) == Devices::ReadOutcome::Frame
               ? held->data()
               : nullptr;
  }
  FrameInfo frame = {};
  return devices.getframe(&frame) == Ok ? frame.buffer : nullptr;
}

// Takes frames through `consumer` for `seconds`, keeping each one for `hold`
// before asking for the next; fps 0 runs the device unpaced.
Measurement measure(Size size, uint32_t fps, double seconds, Consumer consumer,
                    Clock::duration hold = Clock::duration::zero()) {
  Measurement m;
  Camera camera;
  if (!openBenchCamera(camera, size, fps)) {
    std::fprintf(stderr, "%ux%u: could not open the bench camera\n", size.width, size.height);
    std::exit(1);
  }
  FrameRef held;
  // The pool's blocks are made for the first frames.
  while (nextFrame(*camera.devices, consumer, held) == nullptr) {
  }
  std::vector<double> latencies;
  latencies.reserve(kLatencyReserve);
  long frames = 0;
  const Usage before = processUsage();
  const uint64_t samplesBefore = samplesDelivered();
  const uint64_t copiesBefore = camera.devices->framesCopied();
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const uint8_t* bytes = nextFrame(*camera.devices, consumer, held);
    if (bytes == nullptr) continue;
    ++frames;
    if (fps != 0 && latencies.size() < kLatencyReserve) {
      latencies.push_back(static_cast<double>(nowNanoseconds() - frameStamp(bytes)) / 1e3);
    }
    if (hold != Clock::duration::zero()) std::this_thread::sleep_for(hold);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage after = processUsage();
  const double cpu = after.cpuSeconds - before.cpuSeconds;
  m.fps = static_cast<double>(frames) / wall;
  m.samplesPerFrame =
      static_cast<double>(samplesDelivered() - samplesBefore) / static_cast<double>(frames);
  m.copiesPerFrame = static_cast<double>(camera.devices->framesCopied() - copiesBefore) /
                     static_cast<double>(frames);
  m.cpuPerFrame = cpu / static_cast<double>(frames);
  m.cpuPerSecond = cpu / wall;
  m.switchesPerFrame = static_cast<double>(after.contextSwitches - before.contextSwitches) /
                       static_cast<double>(frames);
  m.voluntaryPerFrame = static_cast<double>(after.voluntarySwitches - before.voluntarySwitches) /
                        static_cast<double>(frames);
  if (!latencies.empty()) {
    m.latencyMedian = quantile(latencies, 0.5);
    m.latencyP99 = quantile(latencies, 0.99);
  }
  return m;
}

// One figure printed with `format`.
std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "median (min–max)" of one figure over the runs.
std::string spread(std::vector<double> values, const char* format) {
  std::sort(values.begin(), values.end());
  const std::string median = formatted(format, values[values.size() / 2]);
  if (values.size() == 1) return median;
  return median + " (" + formatted(format, values.front()) + "–" +
         formatted(format, values.back()) + ")";
}

template <typename F>
std::string cell(const std::vector<Measurement>& runs, const char* format, F figure) {
  std::vector<double> values;
  for (const Measurement& m : runs) values.push_back(figure(m));
  return spread(std::move(values), format);
}

std::string sizeName(Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + " UYVY";
}

void printUnpaced(const std::vector<Measurement>* bySize) {
  std::printf(
      "Unpaced: frames taken through getframe as fast as the device delivers them; the\n"
      "samples dropped while a frame is held count in the CPU per frame.\n\n");
  std::printf(
      "| format | fps | samples/frame | CPU/frame us | memcpy us | ratio | switches/frame |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (size_t s = 0; s < kSizeCount; ++s) {
    const auto& rs = bySize[s];
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", sizeName(kSizes[s]).c_str(),
                cell(rs, "%.0f", [](const Measurement& m) { return m.fps; }).c_str(),
                cell(rs, "%.2f", [](const Measurement& m) { return m.samplesPerFrame; }).c_str(),
                cell(rs, "%.1f", [](const Measurement& m) { return m.cpuPerFrame * 1e6; }).c_str(),
                cell(rs, "%.1f", [](const Measurement& m) { return m.copySeconds * 1e6; }).c_str(),
                cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.copySeconds; })
                    .c_str(),
                cell(rs, "%.2f", [](const Measurement& m) { return m.switchesPerFrame; }).c_str());
  }
}

void printPaced(const std::vector<Measurement> (*bySizeAndRate)[kRateCount + 1]) {
  std::printf(
      "\nPaced: the device delivers at a camera's rate. Floor: one memcpy of every delivered\n"
      "frame (its CPU per second, and the ratio to it). Wake+copy: a single thread that sleeps\n"
      "until each frame is due and copies it, at the same pace (what a reader without a\n"
      "worker thread pays at least). Latency: from the device's delivery to getframe's "
      "return.\n\n");
  std::printf(
      "| format | device fps | delivered fps | samples/frame | CPU ms/s | floor ms/s | CPU/frame "
      "us "
      "| memcpy us | ratio | wake+copy us | ratio | switches/frame | latency median us | latency "
      "p99 us |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t s = 0; s < kSizeCount; ++s) {
    for (size_t r = 0; r < kRateCount; ++r) {
      const auto& rs = bySizeAndRate[s][r + 1];
      std::printf(
          "| %s | %u | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
          sizeName(kSizes[s]).c_str(), kPacedRates[r],
          cell(rs, "%.1f", [](const Measurement& m) { return m.fps; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.samplesPerFrame; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerSecond * 1e3; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.fps * m.copySeconds * 1e3; })
              .c_str(),
          cell(rs, "%.1f", [](const Measurement& m) { return m.cpuPerFrame * 1e6; }).c_str(),
          cell(rs, "%.1f", [](const Measurement& m) { return m.copySeconds * 1e6; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.copySeconds; })
              .c_str(),
          cell(rs, "%.1f", [](const Measurement& m) { return m.wakeCopySeconds * 1e6; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.wakeCopySeconds; })
              .c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.switchesPerFrame; }).c_str(),
          cell(rs, "%.0f", [](const Measurement& m) { return m.latencyMedian; }).c_str(),
          cell(rs, "%.0f", [](const Measurement& m) { return m.latencyP99; }).c_str());
    }
  }
}

// readFrame's cases, paced and unpaced, in one table.
void printReadFrame(const std::vector<Measurement> (*bySizeAndRate)[kRateCount + 1]) {
  std::printf(
      "\nreadFrame: the same cases, frames taken through readFrame, each one let go when the\n"
      "next is taken. Device fps 0: unpaced. Latency: from the device's delivery to\n"
      "readFrame's return.\n\n");
  std::printf(
      "| format | device fps | delivered fps | samples/frame | CPU/frame us | memcpy us | ratio "
      "| switches/frame | latency median us | latency p99 us |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t s = 0; s < kSizeCount; ++s) {
    for (size_t r = 0; r <= kRateCount; ++r) {
      const auto& rs = bySizeAndRate[s][r];
      const bool paced = r != 0;
      std::printf(
          "| %s | %u | %s | %s | %s | %s | %s | %s | %s | %s |\n", sizeName(kSizes[s]).c_str(),
          paced ? kPacedRates[r - 1] : 0,
          cell(rs, "%.1f", [](const Measurement& m) { return m.fps; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.samplesPerFrame; }).c_str(),
          cell(rs, "%.1f", [](const Measurement& m) { return m.cpuPerFrame * 1e6; }).c_str(),
          cell(rs, "%.1f", [](const Measurement& m) { return m.copySeconds * 1e6; }).c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.copySeconds; })
              .c_str(),
          cell(rs, "%.2f", [](const Measurement& m) { return m.switchesPerFrame; }).c_str(),
          paced ? cell(rs, "%.0f", [](const Measurement& m) { return m.latencyMedian; }).c_str()
                : "-",
          paced ? cell(rs, "%.0f", [](const Measurement& m) { return m.latencyP99; }).c_str()
                : "-");
    }
  }
}

// The held-frame cases, [consumer][size][rate].
void printHeld(const std::vector<Measurement> (*byConsumer)[kSizeCount][kHeldRateCount]) {
  std::printf(
      "\nHeld frames: the consumer sleeps %lld ms with each frame before asking for the next.\n"
      "Samples/frame: what the device delivered per frame taken; copies/frame: what the engine\n"
      "copied per frame taken. CPU/frame: of the whole process (the consumer only sleeps), so\n"
      "each sample the engine copies without handing it over shows here. Ratios: to one memcpy\n"
      "in cache, and to one cold memcpy (see the top of engine_bench.cpp).\n\n",
      static_cast<long long>(kHoldTime.count()));
  std::printf(
      "| consumer | format | device fps | delivered fps | samples/frame | copies/frame | CPU/frame "
      "us | memcpy us | ratio | cold memcpy us | ratio to cold | switches/frame |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t c = 0; c < 2; ++c) {
    for (size_t s = 0; s < kSizeCount; ++s) {
      for (size_t r = 0; r < kHeldRateCount; ++r) {
        const auto& rs = byConsumer[c][s][r];
        std::printf(
            "| %s | %s | %u | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            c == 0 ? "getframe" : "readFrame", sizeName(kSizes[s]).c_str(), kHeldRates[r],
            cell(rs, "%.1f", [](const Measurement& m) { return m.fps; }).c_str(),
            cell(rs, "%.2f", [](const Measurement& m) { return m.samplesPerFrame; }).c_str(),
            cell(rs, "%.2f", [](const Measurement& m) { return m.copiesPerFrame; }).c_str(),
            cell(rs, "%.1f", [](const Measurement& m) { return m.cpuPerFrame * 1e6; }).c_str(),
            cell(rs, "%.1f", [](const Measurement& m) { return m.copySeconds * 1e6; }).c_str(),
            cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.copySeconds; })
                .c_str(),
            cell(rs, "%.1f", [](const Measurement& m) { return m.coldCopySeconds * 1e6; }).c_str(),
            cell(rs, "%.2f", [](const Measurement& m) { return m.cpuPerFrame / m.coldCopySeconds; })
                .c_str(),
            cell(rs, "%.2f", [](const Measurement& m) { return m.switchesPerFrame; }).c_str());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (argc > 3) {
    Size size{};
    uint32_t fps = 0;
    if (std::sscanf(argv[3], "%ux%u@%u", &size.width, &size.height, &fps) != 3) return 2;
    const bool readFrame = argc > 4 && std::strcmp(argv[4], "readFrame") == 0;
    const auto hold = std::chrono::milliseconds(argc > 5 ? std::atoi(argv[5]) : 0);
    const size_t frameBytes = size_t{size.width} * size.height * kBytesPerUyvyPixel;
    const double copy = memcpySeconds(frameBytes);
    const double coldCopy = coldMemcpySeconds(frameBytes);
    for (int run = 0; run < runs; ++run) {
      const Measurement m =
          measure(size, fps, seconds, readFrame ? Consumer::ReadFrame : Consumer::Getframe, hold);
      std::printf(
          "%ux%u@%u %s: %.1f fps, %.2f samples/frame, %.2f copies/frame, CPU %.1f us/frame "
          "(%.2fx memcpy %.1f us, %.2fx cold memcpy %.1f us), %.2f switches/frame (%.2f "
          "voluntary), latency median %.0f us, p99 %.0f us\n",
          size.width, size.height, fps, readFrame ? "readFrame" : "getframe", m.fps,
          m.samplesPerFrame, m.copiesPerFrame, m.cpuPerFrame * 1e6, m.cpuPerFrame / copy,
          copy * 1e6, m.cpuPerFrame / coldCopy, coldCopy * 1e6, m.switchesPerFrame,
          m.voluntaryPerFrame, m.latencyMedian, m.latencyP99);
    }
    return 0;
  }

  // [size][rate]: rate 0 is unpaced, then kPacedRates in order.
  std::vector<Measurement> results[kSizeCount][kRateCount + 1];
  std::vector<Measurement> readFrameResults[kSizeCount][kRateCount + 1];
  std::vector<Measurement> held[2][kSizeCount][kHeldRateCount];
  // Interleaved, so that a change of load on the machine touches every case alike.
  for (int run = 0; run < runs; ++run) {
    for (size_t s = 0; s < kSizeCount; ++s) {
      const Size size = kSizes[s];
      const size_t frameBytes = size_t{size.width} * size.height * kBytesPerUyvyPixel;
      const double copy = memcpySeconds(frameBytes);
      const double coldCopy = coldMemcpySeconds(frameBytes);
      for (size_t r = 0; r <= kRateCount; ++r) {
        const uint32_t fps = r == 0 ? 0 : kPacedRates[r - 1];
        Measurement m = measure(size, fps, seconds, Consumer::Getframe);
        m.copySeconds = copy;
        if (r != 0) m.wakeCopySeconds = wakeAndCopySeconds(size, fps, seconds);
        results[s][r].push_back(m);
        Measurement read = measure(size, fps, seconds, Consumer::ReadFrame);
        read.copySeconds = copy;
        readFrameResults[s][r].push_back(read);
      }
      for (size_t r = 0; r < kHeldRateCount; ++r) {
        for (Consumer consumer : {Consumer::Getframe, Consumer::ReadFrame}) {
          Measurement m = measure(size, kHeldRates[r], seconds, consumer, kHoldTime);
          m.copySeconds = copy;
          m.coldCopySeconds = coldCopy;
          held[consumer == Consumer::Getframe ? 0 : 1][s][r].push_back(m);
        }
      }
    }
    std::fprintf(stderr, "run %d of %d done\n", run + 1, runs);
  }

  std::printf(
      "%d runs of %.1f s per case, interleaved; each cell: median (min–max) of the runs.\n\n", runs,
      seconds);
  std::vector<Measurement> unpaced[kSizeCount];
  for (size_t s = 0; s < kSizeCount; ++s) unpaced[s] = results[s][0];
  printUnpaced(unpaced);
  printPaced(results);
  printReadFrame(readFrameResults);
  printHeld(held);
  return 0;
}
