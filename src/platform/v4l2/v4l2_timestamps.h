// What a dequeued V4L2 buffer says about when its frame was captured. Pure
// functions of the buffer; any thread.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumora::platform::v4l2 {

// The buffer's timestamp in 100-ns units, as the reader reports sample times.
int64_t sampleTime100ns(const v4l2_buffer& buffer);

// The buffer's timestamp as a capture time on the steady clock, when the
// driver says it is on CLOCK_MONOTONIC (V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC:
// uvcvideo, vivid and most capture drivers); none for COPY stamps (taken
// over from an output buffer) and UNKNOWN ones, and for a zero stamp.
std::optional<std::chrono::steady_clock::time_point> monotonicCaptureTime(
    const v4l2_buffer& buffer);

}  // namespace lumora::platform::v4l2
