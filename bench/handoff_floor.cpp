// The floor under the engine's hand-off latency on this machine: two plain
// threads and nothing else. A producer sleeps until each frame is due, stamps
// a frame buffer, copies it once (as the engine's worker does) and wakes a
// consumer blocked on a condition variable; the latency is from the stamp to
// the consumer running. No engine code takes part, so what the engine's
// latency adds is its own; what this prints no engine can go below.
//
//   lumora_handoff_floor [seconds-per-case]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  int width;
  int height;
  int fps;
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// Microseconds from each stamp to the consumer's wake-up.
std::vector<double> measure(const Case& c, double seconds) {
  const size_t bytes = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 2;
  std::vector<uint8_t> source(bytes, 0x80);
  std::vector<uint8_t> copy(bytes);
  std::mutex mutex;
  std::condition_variable ready;
  Clock::time_point stamp;
  bool posted = false;
  bool done = false;
  std::vector<double> latencies;

  std::thread consumer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return posted || done; });
      if (posted) {
        latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - stamp).count());
        posted = false;
      }
      if (done) return;
    }
  });

  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / c.fps;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (auto due = Clock::now() + period; due < end; due += period) {
    std::this_thread::sleep_until(due);
    const Clock::time_point now = Clock::now();
    std::memcpy(source.data(), &now, sizeof now);  // the frame is written, as a device does
    std::memcpy(copy.data(), source.data(), bytes);
    {
      std::lock_guard<std::mutex> lock(mutex);
      stamp = now;
      posted = true;
    }
    ready.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ready.notify_one();
  consumer.join();
  return latencies;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const Case cases[] = {{640, 480, 30}, {640, 480, 120}, {640, 480, 500}, {1920, 1080, 30}};
  std::printf(
      "Hand-off floor: a producer thread stamps, copies the frame once and wakes a consumer "
      "thread; latency from the stamp to the consumer running.\n\n"
      "| format | fps | frames | latency median us | latency p99 us |\n"
      "|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    const std::vector<double> latencies = measure(c, seconds);
    std::printf("| %dx%d UYVY | %d | %zu | %.0f | %.0f |\n", c.width, c.height, c.fps,
                latencies.size(), quantile(latencies, 0.5), quantile(latencies, 0.99));
  }
  return 0;
}
