// The stamp of a virtual camera's frame lets a consumer tell a whole frame
// from a torn, mixed or cut one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "convert/pixel_convert.h"
#include "platform/virtual/frame_ring.h"
#include "platform/virtual/pattern.h"
#include "platform/virtual/pixel_format.h"

namespace lumora::platform::vcam {
namespace {

// Copies of two consecutive frames, as a reader's buffer would hold them.
struct TwoFrames {
  std::vector<uint8_t> first, second;
};

TwoFrames twoFrames(const char* text) {
  FrameRing ring(VideoFormat{*fourccFromText(text), 64, 48, 30, 1});
  TwoFrames frames;
  for (uint64_t counter : {7u, 8u}) {
    const std::optional<uint32_t> slot = ring.stampFree(counter);
    EXPECT_TRUE(slot);
    std::vector<uint8_t>& copy = counter == 7 ? frames.first : frames.second;
    copy.assign(ring.data(*slot), ring.data(*slot) + ring.length(*slot));
  }
  return frames;
}

TEST(VirtualPattern, AWholeFrameVerifiesWithItsCounter) {
  const TwoFrames frames = twoFrames("UYVY");
  uint64_t counter = 0;
  EXPECT_TRUE(verifyFrame(frames.first.data(), frames.first.size(), &counter));
  EXPECT_EQ(counter, 7u);
  EXPECT_TRUE(verifyFrame(frames.second.data(), frames.second.size(), &counter));
  EXPECT_EQ(counter, 8u);
}

struct Damage {
  const char* name;
  const char* format;
  std::function<void(TwoFrames&)> apply;
};

class VirtualPatternDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(VirtualPatternDamage, IsDetected) {
  TwoFrames frames = twoFrames(GetParam().format);
  GetParam().apply(frames);
  uint64_t counter = 12345;
  EXPECT_FALSE(verifyFrame(frames.first.data(), frames.first.size(), &counter));
  EXPECT_EQ(counter, 12345u);  // untouched on failure
}

// The second half of a frame replaced by the next frame's: what a copy
// racing a restamp of the same buffer would produce.
void tearAtHalf(TwoFrames& f) {
  // JPEG frames differ in length: the torn one takes the second's end.
  const size_t half = std::min(f.first.size(), f.second.size()) / 2;
  f.first.resize(half);
  f.first.insert(f.first.end(), f.second.begin() + static_cast<std::ptrdiff_t>(half),
                 f.second.end());
}

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualPatternDamage,
    ::testing::Values(
        Damage{"TornPacked", "YUY2", tearAtHalf}, Damage{"TornGrey", "Y8", tearAtHalf},
        Damage{"TornJpeg", "MJPG", tearAtHalf},
        Damage{"NewHeaderOldBody", "UYVY",
               [](TwoFrames& f) { std::memcpy(f.first.data(), f.second.data(), kHeaderBytes); }},
        Damage{"OldTrailer", "UYVY",
               [](TwoFrames& f) {
                 std::memcpy(f.first.data() + f.first.size() - kTrailerBytes,
                             f.second.data() + f.second.size() - kTrailerBytes, kTrailerBytes);
               }},
        Damage{"OneBodyByte", "Y16", [](TwoFrames& f) { f.first[f.first.size() / 2] ^= 1; }},
        Damage{"CutShort", "MJPG", [](TwoFrames& f) { f.first.pop_back(); }},
        Damage{"Longer", "MJPG", [](TwoFrames& f) { f.first.push_back(0); }},
        Damage{"NoMagic", "NV12", [](TwoFrames& f) { f.first[0] ^= 0xFF; }},
        Damage{"TooShortForAStamp", "Y8",
               [](TwoFrames& f) { f.first.resize(kMinFrameBytes - 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture of `frame` (of `format`, 64x48) as RGB.
std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& frame, const char* format) {
  std::vector<uint8_t> rgb(64 * 48 * 3);
  const convert::ConvertStatus status = convert::convertFrame(
      convert::Source{frame.data(), frame.size(), 64, 48, *fourccFromText(format)},
      convert::Target::kRGB, 1, convert::Destination{rgb.data(), 64 * 3, rgb.size()});
  EXPECT_TRUE(status) << status.reason;
  return rgb;
}

TEST(VirtualPattern, MjpgFramesAreStampedJpegsOfThePattern) {
  const TwoFrames frames = twoFrames("MJPG");
  uint64_t counter = 0;
  ASSERT_TRUE(verifyFrame(frames.first.data(), frames.first.size(), &counter));
  EXPECT_EQ(counter, 7u);
  // Frame 7 comes from slot 3; its picture is the one a YUY2 camera shows.
  const VideoFormat yuy2{*fourccFromText("YUY2"), 64, 48, 30, 1};
  std::vector<uint8_t> picture(64 * 48 * 2);
  renderFrame(yuy2, 3, picture.data(), picture.size());
  const std::vector<uint8_t> decoded = rgbOf(frames.first, "MJPG");
  const std::vector<uint8_t> expected = rgbOf(picture, "YUY2");
  // Away from the bars' edges (which JPEG blurs) the colours come back.
  std::vector<int> differences;
  for (size_t i = 0; i < decoded.size(); ++i)
    differences.push_back(std::abs(decoded[i] - expected[i]));
  std::nth_element(differences.begin(), differences.begin() + differences.size() / 2,
                   differences.end());
  EXPECT_LE(differences[differences.size() / 2], 2);
}

TEST(VirtualPattern, NullDataIsNoFrame) {
  EXPECT_FALSE(verifyFrame(nullptr, 100, nullptr));
}

TEST(VirtualPattern, EverySlotShowsADifferentPicture) {
  FrameRing ring(VideoFormat{*fourccFromText("UYVY"), 64, 48, 30, 1});
  std::vector<std::vector<uint8_t>> bodies;
  for (uint64_t counter = 0; counter < FrameRing::kSlots; ++counter) {
    const uint32_t slot = *ring.stampFree(counter);
    const uint8_t* body = ring.data(slot) + kHeaderBytes;
    bodies.emplace_back(body, body + ring.length(slot) - kMinFrameBytes);
  }
  for (size_t i = 0; i < bodies.size(); ++i) {
    for (size_t j = i + 1; j < bodies.size(); ++j) EXPECT_NE(bodies[i], bodies[j]);
  }
}

}  // namespace
}  // namespace lumora::platform::vcam
