// What a dequeued V4L2 buffer's timestamp becomes: the sample time always,
// a capture time on the steady clock only when the driver stamps its frames
// on CLOCK_MONOTONIC.
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <time.h>

#include <chrono>
#include <optional>

#include "platform/v4l2/v4l2_timestamps.h"

namespace lumora::platform::v4l2 {
namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

v4l2_buffer stamped(uint32_t flags, long seconds, long micros) {
  v4l2_buffer buffer{};
  buffer.flags = flags;
  buffer.timestamp.tv_sec = seconds;
  buffer.timestamp.tv_usec = micros;
  return buffer;
}

TEST(V4l2Timestamps, OnlyMonotonicStampsAreCaptureTimes) {
  const steady_clock::time_point at(microseconds(1234 * 1'000'000L + 567'890));
  const struct {
    const char* what;
    uint32_t flags;
    long seconds;
    long micros;
    std::optional<steady_clock::time_point> captured;
  } cases[] = {
      {"monotonic", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, 1234, 567'890, at},
      {"monotonic, start of exposure",
       V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE, 1234, 567'890, at},
      {"monotonic, other flags", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_KEYFRAME, 1234,
       567'890, at},
      {"copied from an output", V4L2_BUF_FLAG_TIMESTAMP_COPY, 1234, 567'890, std::nullopt},
      {"unknown clock", V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN, 1234, 567'890, std::nullopt},
      {"monotonic but zero", V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const v4l2_buffer buffer = stamped(c.flags, c.seconds, c.micros);
    EXPECT_EQ(monotonicCaptureTime(buffer), c.captured) << c.what;
    EXPECT_EQ(sampleTime100ns(buffer), c.seconds * 10'000'000LL + c.micros * 10LL) << c.what;
  }
}

// The stamp is a point on the steady clock as it is: the clock is
// CLOCK_MONOTONIC, the one the driver stamps with.
TEST(V4l2Timestamps, TheSteadyClockIsTheDriversMonotonicClock) {
  timespec now{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
  const auto captured = monotonicCaptureTime(
      stamped(V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC, now.tv_sec, now.tv_nsec / 1000));
  ASSERT_TRUE(captured);
  const auto age = steady_clock::now() - *captured;
  EXPECT_GE(age, steady_clock::duration::zero());
  EXPECT_LT(age, std::chrono::seconds(10));  // an hour's or an epoch's difference otherwise
}

}  // namespace
}  // namespace lumora::platform::v4l2
