#include "platform/v4l2/v4l2_exposure.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumora::platform::v4l2 {
namespace {

// V4L2_CID_EXPOSURE_ABSOLUTE counts 100 µs units.
constexpr double kUnitsPerSecond = 10000.0;
// A zero or negative unit count has no logarithm; the shortest exposure a
// device can mean by it is one unit.
constexpr int64_t kShortestUnits = 1;
// Far beyond any exposure (2^40 s is 35,000 years), and exp2 stays finite.
constexpr int64_t kLog2Limit = 40;

double log2Seconds(int64_t units) {
  return std::log2(static_cast<double>(std::max(units, kShortestUnits)) / kUnitsPerSecond);
}

// The whole log2 steps inside the device's range.
std::pair<int64_t, int64_t> log2Bounds(const ControlRange& device) {
  const auto low = static_cast<int64_t>(std::ceil(log2Seconds(device.min)));
  const auto high = static_cast<int64_t>(std::floor(log2Seconds(device.max)));
  if (low <= high) return {low, high};
  const auto nearest = static_cast<int64_t>(std::llround(log2Seconds(device.defaultValue)));
  return {nearest, nearest};
}

}  // namespace

ControlRange exposureRangeToLog2(const ControlRange& device) {
  const auto [low, high] = log2Bounds(device);
  return {low, high, 1, exposureToLog2(device.defaultValue, device)};
}

int64_t exposureToLog2(int64_t units, const ControlRange& device) {
  const auto [low, high] = log2Bounds(device);
  return std::clamp<int64_t>(std::llround(log2Seconds(units)), low, high);
}

int64_t exposureFromLog2(int64_t log2Seconds, const ControlRange& device) {
  const double seconds =
      std::exp2(static_cast<double>(std::clamp(log2Seconds, -kLog2Limit, kLog2Limit)));
  int64_t units =
      std::clamp<int64_t>(std::llround(seconds * kUnitsPerSecond), device.min, device.max);
  if (device.step > 1) {
    const int64_t steps =
        std::llround(static_cast<double>(units - device.min) / static_cast<double>(device.step));
    units = device.min + steps * device.step;
    if (units > device.max) units -= device.step;
  }
  return std::clamp(units, device.min, device.max);
}

}  // namespace lumora::platform::v4l2
