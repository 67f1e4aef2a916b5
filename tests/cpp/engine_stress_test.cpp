// The frame hand-off under load: a virtual camera delivers as fast as frames
// are taken while the interpreter side takes frames, changes the format,
// closes and reopens, as the bound operations do. Every frame handed over
// must be whole (its pattern verifies) and newer than the one before it in
// the same streaming run. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "engine_support.h"
#include "ops/operations.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

// Long enough for many thousands of hand-offs and a few hundred restarts.
constexpr auto kStressDuration = std::chrono::seconds(3);
constexpr int kFormatChangeEvery = 25;
constexpr int kReopenEvery = 60;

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

}  // namespace
}  // namespace lumora::test
