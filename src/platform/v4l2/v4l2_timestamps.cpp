#include "platform/v4l2/v4l2_timestamps.h"

namespace lumora::platform::v4l2 {
namespace {

// 100-nanosecond units per second and per microsecond, the unit of sample
// times.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMicrosecond = 10;

}  // namespace

int64_t sampleTime100ns(const v4l2_buffer& buffer) {
  return static_cast<int64_t>(buffer.timestamp.tv_sec) * kTicksPerSecond +
         static_cast<int64_t>(buffer.timestamp.tv_usec) * kTicksPerMicrosecond;
}

std::optional<std::chrono::steady_clock::time_point> monotonicCaptureTime(
    const v4l2_buffer& buffer) {
  using namespace std::chrono;
  if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
    return std::nullopt;
  }
  if (buffer.timestamp.tv_sec == 0 && buffer.timestamp.tv_usec == 0) return std::nullopt;
  // The C++ library's steady clock is CLOCK_MONOTONIC on Linux (glibc's and
  // LLVM's alike), so the stamp is a point on it as it is.
  const auto sinceBoot = seconds(buffer.timestamp.tv_sec) + microseconds(buffer.timestamp.tv_usec);
  return steady_clock::time_point(duration_cast<steady_clock::duration>(sinceBoot));
}

}  // namespace lumora::platform::v4l2
