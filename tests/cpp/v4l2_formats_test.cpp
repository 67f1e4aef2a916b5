// The V4L2 provider's media types: code mapping, the order callers see, and
// the sizes and rates offered for stepwise ranges.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <vector>

#include "platform/media/media_foundation.h"
#include "platform/v4l2/v4l2_formats.h"
#include "platform/v4l2/v4l2_frame_rate.h"

namespace lumora::platform::v4l2 {
namespace {

// Packs four characters into a pixel format code with the first one in the lowest byte, so
// code("YUY2") is 0x32595559. The array reference of five takes exactly four characters plus the
// terminator, which is why short names are padded with spaces: "Y8  " is 0x20203859.
constexpr uint32_t code(const char (&text)[5]) {
  // The uint8_t step matters where char is signed: a byte of 0x80 or above would otherwise
  // sign-extend and set the bits of the later characters. Widening to 32 bits before the shift
  // keeps the top byte out of a signed int.
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Each row is checked in both directions, so two driver codes here may not share a subtype. RGB24
// maps to itself, while YUYV and YUV420 change their code.
TEST(V4l2Formats, MapsDriverCodesToSystemCodesAndBack) {
  const struct {
    uint32_t v4l2;
    uint32_t subtype;
  } cases[] = {
      {V4L2_PIX_FMT_YUYV, code("YUY2")},   {V4L2_PIX_FMT_GREY, code("Y8  ")},
      {V4L2_PIX_FMT_Y16, code("Y16 ")},    {V4L2_PIX_FMT_UYVY, code("UYVY")},
      {V4L2_PIX_FMT_YVYU, code("YVYU")},   {V4L2_PIX_FMT_MJPEG, code("MJPG")},
      {V4L2_PIX_FMT_H264, code("H264")},   {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_RGB24},
      {V4L2_PIX_FMT_NV12, code("NV12")},   {V4L2_PIX_FMT_YUV420, code("I420")},
      {V4L2_PIX_FMT_YVU420, code("YV12")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subtypeFromV4l2(c.v4l2), c.subtype) << std::hex << c.v4l2;
    EXPECT_EQ(v4l2FromSubtype(c.subtype), c.v4l2) << std::hex << c.subtype;
  }
}

// RGB24 is listed first by the driver and must come out last. Sizes keep the driver's order
// (640x480 before 320x240), and within a size the rates sort by value: 25/2 is 12.5 fps, so it
// falls between 30 and 5.
TEST(V4l2Formats, TableFormatsComeFirstInTableOrderAndFastestRateLeads) {
  const std::vector<PixelFormatModes> driver = {
      {V4L2_PIX_FMT_RGB24, {{320, 240, {{30, 1}}}}},
      {V4L2_PIX_FMT_YUYV, {{640, 480, {{5, 1}, {30, 1}, {25, 2}}}, {320, 240, {{30, 1}}}}},
      {V4L2_PIX_FMT_GREY, {{640, 480, {{15, 1}}}}},
      {V4L2_PIX_FMT_NV12, {{640, 480, {{15, 1}}}}},
      {V4L2_PIX_FMT_UYVY, {{640, 480, {{15, 1}}}}},
      {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {{30, 1}}}}},
  };
  // One flat entry per rate: YUYV's two sizes with three rates and one rate become four entries.
  const std::vector<VideoFormat> expected = {
      {code("MJPG"), 1920, 1080, 30, 1},     {code("UYVY"), 640, 480, 15, 1},
      {code("YUY2"), 640, 480, 30, 1},       {code("YUY2"), 640, 480, 25, 2},
      {code("YUY2"), 640, 480, 5, 1},        {code("YUY2"), 320, 240, 30, 1},
      {code("Y8  "), 640, 480, 15, 1},       {code("NV12"), 640, 480, 15, 1},
      {V4L2_PIX_FMT_RGB24, 320, 240, 30, 1},
  };
  EXPECT_EQ(orderNativeFormats(driver), expected);
}

// The six numbers are smallest, largest and step, for the width and then for the height. A size
// that is both common and the largest, like 1280x720 in the first case, is listed once.
TEST(V4l2Formats, StepwiseSizesAreCommonSizesOnTheGridPlusTheLargest) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(sensibleSizes({640, 1280, 1, 360, 720, 1}), (Sizes{{640, 360},
                                                               {640, 480},
                                                               {800, 448},
                                                               {800, 600},
                                                               {848, 480},
                                                               {960, 540},
                                                               {1024, 576},
                                                               {1280, 720}}));
  // A 32-pixel grid from 64: 424x240 is off it; the largest size is kept.
  const Sizes grid = sensibleSizes({64, 1000, 32, 64, 700, 32});
  // On the grid: 640 is 64 + 18 * 32 and 480 is 64 + 13 * 32. For 424 the quotient is 11.25.
  EXPECT_NE(std::find(grid.begin(), grid.end(), std::make_pair(640u, 480u)), grid.end());
  EXPECT_EQ(std::find(grid.begin(), grid.end(), std::make_pair(424u, 240u)), grid.end());
  // 1000 is 29.25 steps above 64, so the stated maximum is kept even though it is off the grid
  // itself.
  EXPECT_EQ(grid.back(), std::make_pair(1000u, 700u));
  // The last entry is left out because the largest size is exempt from the grid.
  for (size_t i = 0; i + 1 < grid.size(); ++i) {
    EXPECT_EQ((grid[i].first - 64) % 32, 0u) << grid[i].first;
    EXPECT_EQ((grid[i].second - 64) % 32, 0u) << grid[i].second;
  }
}

// The arguments are intervals in seconds per frame, shortest first, so the rates are their
// reciprocals. With 1001/30000 s as the shortest, 30 fps is left out because 1/30 s is slightly
// shorter still.
TEST(V4l2Formats, StepwiseRatesStartAtTheFastestAndStayInRange) {
  using Rates = std::vector<std::pair<uint32_t, uint32_t>>;
  // Pairs compare numerator and denominator as written, so an unreduced 60/2 would not pass for
  // 30/1 here.
  auto pairs = [](const std::vector<FrameRate>& rates) {
    Rates out;
    for (const FrameRate& r : rates) out.emplace_back(r.numerator, r.denominator);
    return out;
  };
  // Intervals from 1/30 s to 1/10 s.
  EXPECT_EQ(pairs(sensibleRates({1, 30, 1, 10})),
            (Rates{{30, 1}, {25, 1}, {24, 1}, {20, 1}, {15, 1}, {10, 1}}));
  // 29.97 fps is not a common rate but is the fastest.
  EXPECT_EQ(pairs(sensibleRates({1001, 30000, 1, 20})),
            (Rates{{30000, 1001}, {25, 1}, {24, 1}, {20, 1}}));
  // A shortest interval of zero has no finite fastest rate, so nothing is offered.
  EXPECT_TRUE(sensibleRates({0, 1, 1, 1}).empty());
  // A longest interval shorter than the shortest is no range.
  EXPECT_TRUE(sensibleRates({1, 10, 1, 30}).empty());
  EXPECT_TRUE(sensibleRates({1, 0, 1, 10}).empty());
}

// The last two numbers are the step, counted from the shortest interval. In the first case 25 fps
// is missing because 1/25 s is 2.4 sixtieths, while 20 fps is exactly three.
TEST(V4l2Formats, StepwiseRatesKeepToTheDriversSteps) {
  using Rates = std::vector<std::pair<uint32_t, uint32_t>>;
  auto pairs = [](const std::vector<FrameRate>& rates) {
    Rates out;
    for (const FrameRate& r : rates) out.emplace_back(r.numerator, r.denominator);
    return out;
  };
  // From 1/60 s to 1 s in steps of 1/60 s: 1/fps is on the grid when fps divides 60.
  EXPECT_EQ(pairs(sensibleRates({1, 60, 1, 1, 1, 60})),
            (Rates{{60, 1}, {30, 1}, {20, 1}, {15, 1}, {10, 1}, {5, 1}, {2, 1}, {1, 1}}));
  // Steps of 1/10 s from 1/10 s: 10, 5, 2 and 1 fps.
  EXPECT_EQ(pairs(sensibleRates({1, 10, 2, 1, 1, 10})), (Rates{{10, 1}, {5, 1}, {2, 1}, {1, 1}}));
  // A step with a zero part is continuous.
  EXPECT_EQ(sensibleRates({1, 30, 1, 10, 0, 1}).size(), 6u);
}

TEST(V4l2Formats, RatesWithAZeroPartAreUnknownAndNeverDivided) {
  EXPECT_FALSE(knownFrameRate(rateOfInterval(0, 30)));
  EXPECT_FALSE(knownFrameRate(rateOfInterval(1, 0)));
  // The interval is inverted by swapping its parts, which keeps 30000/1001 exact.
  EXPECT_EQ(rateOfInterval(1001, 30000).numerator, 30000u);
  // Rates are compared by value, not by their parts. Two unknown rates count as the same even when
  // their parts differ, but an unknown one never equals a known one.
  EXPECT_TRUE(sameFrameRate({30, 1}, {60, 2}));
  EXPECT_TRUE(sameFrameRate({0, 0}, {5, 0}));
  EXPECT_FALSE(sameFrameRate({0, 0}, {30, 1}));
  // An unknown rate sorts last, after the slowest known one.
  const std::vector<PixelFormatModes> driver = {
      {V4L2_PIX_FMT_YUYV, {{640, 480, {{0, 0}, {1, 1}, {30, 1}}}}}};
  // The unknown rate is moved behind the others but still listed, so the mode is not lost.
  const std::vector<VideoFormat> expected = {{code("YUY2"), 640, 480, 30, 1},
                                             {code("YUY2"), 640, 480, 1, 1},
                                             {code("YUY2"), 640, 480, 0, 0}};
  EXPECT_EQ(orderNativeFormats(driver), expected);
}

// What becomes of a type that asks for 30 fps, by what the driver did.
TEST(V4l2Formats, ATypesRateIsAppliedExactlyOrRefused) {
  const FrameRate thirty{30, 1};
  const struct {
    const char* what;
    FrameRate wanted;
    // In order: whether the driver lets the rate be set, the result of setting it, the rate it
    // reports afterwards, and whether the size lists only one rate. A reported rate outweighs the
    // last flag: a fixed 15 fps is refused even as the only listed rate.
    RateAttempt attempt;
    HRESULT expected;
  } cases[] = {
      // One case a line.
      // clang-format off
      {"settable, applied as asked", thirty, {true, S_OK, {60, 2}, false}, S_OK},
      {"settable, rounded to another interval", thirty, {true, S_OK, {25, 1}, false}, MF_E_UNSUPPORTED_RATE},
      {"settable, took it and reports no rate", thirty, {true, S_OK, {0, 0}, false}, S_OK},
      {"settable, S_PARM failed", thirty, {true, E_INVALIDARG, {}, false}, E_INVALIDARG},
      {"fixed, runs at the rate", thirty, {false, S_OK, {30, 1}, false}, S_OK},
      {"fixed, runs at another rate", thirty, {false, S_OK, {15, 1}, true}, MF_E_UNSUPPORTED_RATE},
      {"fixed and silent, the only listed rate", thirty, {false, S_OK, {}, true}, S_OK},
      {"fixed and silent, one of several", thirty, {false, S_OK, {}, false}, MF_E_UNSUPPORTED_RATE},
      {"no rate promised", FrameRate{}, {true, E_INVALIDARG, {}, false}, S_OK},
      // clang-format on
  };
  // With no rate wanted the attempt is not looked at, so even a failed one gives S_OK; otherwise a
  // failure to set the rate is passed on unchanged.
  for (const auto& c : cases) EXPECT_EQ(judgeRate(c.wanted, c.attempt), c.expected) << c.what;
}

}  // namespace
}  // namespace lumora::platform::v4l2
