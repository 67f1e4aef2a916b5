// The frame hand-off under load: a virtual camera delivers as fast as frames
// are taken while the interpreter side takes frames, changes the format,
// closes and reopens, as the bound operations do. Every frame handed over
// must be whole (its pattern verifies) and newer than the one before it in
// the same streaming run. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "engine_support.h"
#include "ops/operations.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

// Long enough for many thousands of hand-offs and a few hundred restarts.
constexpr auto kStressDuration = std::chrono::seconds(3);
constexpr int kFormatChangeEvery = 25;
constexpr int kReopenEvery = 60;
// readFrame's wait in the threads test: short, so the other thread gets its
// turn often.
constexpr uint32_t kReadWaitMs = 20;
// Frames a third thread keeps for a while before it lets go of them.
constexpr size_t kFramesKeptAside = 8;
constexpr int kBrightnessId = 0;

TEST(EngineStress, HandOffStaysWholeAcrossFormatChangesAndReopens) {
  VirtualCameras described(camerasJson(
      {cameraJson("Stress", formatJson("UYVY", 320, 240) + "," + formatJson("Y8", 320, 240),
                  R"("pacing": "unpaced")")}));
  // The console lines of thousands of calls are not what this test reads.
  ::testing::internal::CaptureStdout();

  ASSERT_EQ(ops::openDevice(0), 1u);
  uint64_t frames = 0;
  uint64_t torn = 0;
  uint64_t outOfOrder = 0;
  std::optional<uint64_t> lastCounter;
  bool useY8 = false;
  const auto end = std::chrono::steady_clock::now() + kStressDuration;
  for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
    const ops::FrameResult frame = ops::getframe();
    if (frame.code == Ok) {
      ++frames;
      uint64_t counter = 0;
      if (!platform::vcam::verifyFrame(frame.buffer, frame.size, &counter)) {
        ++torn;
      } else if (lastCounter && counter <= *lastCounter) {
        ++outOfOrder;
      }
      lastCounter = counter;
    }
    if (i % kReopenEvery == 0) {
      EXPECT_TRUE(ops::camCloseDevice());
      EXPECT_EQ(ops::openDevice(0), 1u);
      lastCounter.reset();
    } else if (i % kFormatChangeEvery == 0) {
      useY8 = !useY8;
      EXPECT_TRUE(ops::setFormat(320, 240, useY8 ? L"Y8" : L"UYVY"));
      lastCounter.reset();
    }
  }
  EXPECT_TRUE(ops::camCloseDevice());
  std::fflush(stdout);
  ::testing::internal::GetCapturedStdout();

  EXPECT_GT(frames, 0u);
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(outOfOrder, 0u);
}

// Two threads drive the operations at once, as two Python threads do with
// the interpreter lock released: one reads frames (and hands some to a third
// thread, which checks them later and lets go of them there), the other
// changes formats, controls and reopens. The operations lock keeps them
// apart; every frame read must be whole and stay whole while it is kept.
TEST(OperationsStress, ThreadsReadingAndChangingTheCameraNeverTearAFrame) {
  VirtualCameras described(camerasJson({cameraJson(
      "Stress", formatJson("UYVY", 320, 240) + "," + formatJson("Y8", 320, 240),
      R"("pacing": "unpaced", "controls": [{"name": "brightness", "min": 0, "max": 255, )"
      R"("default": 128}])")}));
  ops::setConsoleTrace(false);
  ASSERT_EQ(ops::openDevice(0), 1u);

  const auto end = std::chrono::steady_clock::now() + kStressDuration;
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> torn{0};
  std::atomic<bool> readerDone{false};

  std::mutex asideMutex;
  std::condition_variable asideChanged;
  std::deque<ops::FrameBytes> aside;  // guarded by asideMutex

  std::thread reader([&] {
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      if (i % 4 == 1) {
        // Converted from the kept sample while the other thread changes the
        // camera: whatever comes is a whole converted frame.
        ops::ReadDestination rgb;
        rgb.convert = convert::Target::kRGB;
        const ops::ReadFrameResult result = ops::readFrame(kReadWaitMs, rgb);
        if (result.outcome == ops::ReadOutcome::Frame &&
            result.frame.size() !=
                uint64_t{3} * result.description.width * result.description.height) {
          ++torn;
        }
      } else if (i % 2 == 0) {
        ops::ReadFrameResult result = ops::readFrame(kReadWaitMs);
        if (result.outcome != ops::ReadOutcome::Frame) continue;
        ++frames;
        if (!platform::vcam::verifyFrame(result.frame.data(), result.frame.size(), nullptr)) {
          ++torn;
        }
        std::lock_guard<std::mutex> lock(asideMutex);
        aside.push_back(std::move(result.frame));
        asideChanged.notify_one();
      } else {
        // Its buffer is the engine's until the next operation; only the code counts here.
        ops::getframe();
      }
    }
    std::lock_guard<std::mutex> lock(asideMutex);
    readerDone = true;
    asideChanged.notify_one();
  });
  std::thread keeper([&] {
    std::unique_lock<std::mutex> lock(asideMutex);
    for (;;) {
      asideChanged.wait(lock, [&] { return readerDone || aside.size() > kFramesKeptAside; });
      if (readerDone) break;
      const ops::FrameBytes oldest = std::move(aside.front());
      aside.pop_front();
      lock.unlock();
      if (!platform::vcam::verifyFrame(oldest.data(), oldest.size(), nullptr)) ++torn;
      lock.lock();
    }
    for (const ops::FrameBytes& frame : aside) {
      if (!platform::vcam::verifyFrame(frame.data(), frame.size(), nullptr)) ++torn;
    }
    aside.clear();
  });
  std::thread changer([&] {
    bool useY8 = false;
    for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
      UVCProp prop = {};
      ops::getUVCControl(kBrightnessId, prop);
      ops::setUVCControl(kBrightnessId, i % 256, false);
      ops::getFormat();
      ops::getCameraProperties(static_cast<uint32_t>(i % 3));
      if (i % kReopenEvery == 0) {
        ops::camCloseDevice();
        ops::openDevice(0);
      } else if (i % kFormatChangeEvery == 0) {
        useY8 = !useY8;
        ops::setFormat(320, 240, useY8 ? L"Y8" : L"UYVY");
      }
    }
  });
  reader.join();
  changer.join();
  keeper.join();
  EXPECT_TRUE(ops::camCloseDevice());
  ops::setConsoleTrace(true);

  EXPECT_GT(frames.load(), 0u);
  EXPECT_EQ(torn.load(), 0u);
}

}  // namespace
}  // namespace lumora::test
