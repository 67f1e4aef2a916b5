// Exposure between log2 seconds and V4L2's 100 µs units: range, default,
// values both ways and their rounding.
#include <gtest/gtest.h>

#include "platform/v4l2/v4l2_exposure.h"

namespace lumora::platform::v4l2 {
namespace {

// A usual UVC camera: 0.3 ms to 204.7 ms in whole units, 1/64 s by default.
constexpr ControlRange kWebcam{3, 2047, 1, 156};

TEST(V4l2Exposure, RangeHoldsTheWholeLog2StepsInsideTheDeviceRange) {
  const ControlRange range = exposureRangeToLog2(kWebcam);
  // 2^-11 s is 4.9 units (above 3), 2^-3 s is 1250 units (below 2047).
  EXPECT_EQ(range.min, -11);
  EXPECT_EQ(range.max, -3);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.defaultValue, -6);
}

TEST(V4l2Exposure, ValuesGoToTheNearestLog2StepInsideTheRange) {
  const struct {
    int64_t units;
    int64_t log2;
  } cases[] = {
      {156, -6},   // 15.6 ms: 1/64 s
      {157, -6},   //
      {100, -7},   // 10 ms is 2^-6.64
      {110, -7},   // 11 ms is 2^-6.51: below the geometric midpoint (110.5)
      {111, -6},   // 11.1 ms is 2^-6.49
      {3, -11},    // below 2^-11 s: the range's end
      {2047, -3},  // 2^-2.29 s rounds to -2, beyond the range
      {0, -11},    // no logarithm: the shortest exposure
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exposureToLog2(c.units, kWebcam), c.log2) << c.units;
  }
}

TEST(V4l2Exposure, Log2ValuesGoToTheNearestDeviceValueOnItsGrid) {
  EXPECT_EQ(exposureFromLog2(-6, kWebcam), 156);  // 156.25
  EXPECT_EQ(exposureFromLog2(-3, kWebcam), 1250);
  EXPECT_EQ(exposureFromLog2(-11, kWebcam), 5);  // 4.88
  EXPECT_EQ(exposureFromLog2(-20, kWebcam), 3);  // clamped to the minimum
  EXPECT_EQ(exposureFromLog2(5, kWebcam), 2047);
  constexpr ControlRange kStepped{10, 5000, 20, 170};
  EXPECT_EQ(exposureFromLog2(-6, kStepped), 150);  // 156 lies nearer 150 than 170
  EXPECT_EQ(exposureFromLog2(1, kStepped), 4990);  // the grid's last point below 5000
  EXPECT_EQ(exposureFromLog2(1000, kStepped), 4990);
  EXPECT_EQ(exposureFromLog2(-1000, kStepped), 10);
}

TEST(V4l2Exposure, EveryLog2StepOfTheRangeComesBackFromTheDevice) {
  const ControlRange range = exposureRangeToLog2(kWebcam);
  for (int64_t v = range.min; v <= range.max; ++v) {
    EXPECT_EQ(exposureToLog2(exposureFromLog2(v, kWebcam), kWebcam), v);
  }
}

TEST(V4l2Exposure, ARangeNarrowerThanOneStepIsTheStepNearestItsDefault) {
  // 30 to 50 units: 2^-8.4 to 2^-7.6 s, no whole step inside.
  const ControlRange range = exposureRangeToLog2({30, 50, 1, 40});
  EXPECT_EQ(range.min, -8);
  EXPECT_EQ(range.max, -8);
  EXPECT_EQ(range.defaultValue, -8);
  EXPECT_EQ(exposureToLog2(50, {30, 50, 1, 40}), -8);
  EXPECT_EQ(exposureFromLog2(-8, {30, 50, 1, 40}), 39);
}

}  // namespace
}  // namespace lumora::platform::v4l2
