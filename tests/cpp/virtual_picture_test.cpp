// What a virtual camera's controls do to its picture, in every format that
// carries one: the look (light, contrast, brightness, tint, zoom) moves the
// decoded picture's mean luma, spread and colour balance monotonically and
// crops it about the centre; the automatic modes bring a stream's picture to
// its aim within a few frames and report the values they chose.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "convert/pixel_convert.h"
#include "platform/enumeration/direct_show.h"
#include "platform/virtual/pattern.h"
#include "platform/virtual/picture_look.h"
#include "platform/virtual/pixel_format.h"
#include "virtual_test_support.h"

namespace lumora::platform::vcam {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// The decoded picture's measures, away from the stamp's rows.
struct Measures {
  double luma = 0;    // mean
  double spread = 0;  // standard deviation of the luma
  double warmth = 0;  // mean of red less blue
  std::vector<uint8_t> rgb;
};

Measures measure(const char* format, const PictureLook& look, uint32_t slot = 0) {
  const VideoFormat f{*fourccFromText(format), kWidth, kHeight, 30, 1};
  const RenderedFrame frame = renderSlot(f, slot, look);
  Measures m;
  m.rgb.resize(size_t{kWidth} * kHeight * 3);
  const convert::ConvertStatus status = convert::convertFrame(
      convert::Source{frame.bytes.data(), frame.bytes.size(), kWidth, kHeight, f.fourcc},
      convert::Target::kRGB, 1, convert::Destination{m.rgb.data(), kWidth * 3, m.rgb.size()});
  EXPECT_TRUE(status) << format << ": " << status.reason;
  double sum = 0;
  double squares = 0;
  double warmth = 0;
  size_t count = 0;
  for (uint32_t y = 1; y + 1 < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* p = &m.rgb[(size_t{y} * kWidth + x) * 3];
      const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      sum += luma;
      squares += luma * luma;
      warmth += p[0] - p[2];
      ++count;
    }
  }
  m.luma = sum / count;
  m.spread = std::sqrt(squares / count - m.luma * m.luma);
  m.warmth = warmth / count;
  return m;
}

struct Sweep {
  const char* name;
  std::function<void(PictureLook&, int)> set;  // the control at -1, 0, 1 of its reach
  double Measures::* measure;
};

const Sweep kSweeps[] = {
    {"Light", [](PictureLook& l, int at) { l.light = at * PictureLook::kStepsPerStop; },
     &Measures::luma},
    {"Brightness", [](PictureLook& l, int at) { l.brightness = at * 40; }, &Measures::luma},
    {"Contrast", [](PictureLook& l, int at) { l.contrast = at * PictureLook::kStepsPerStop / 2; },
     &Measures::spread},
    {"Tint", [](PictureLook& l, int at) { l.tint = at * 24; }, &Measures::warmth},
};

// Every format with a picture the converters decode (AYUV they do not).
const char* const kPictureFormats[] = {"YUY2", "UYVY", "YVYU", "NV12", "I420", "YV12",
                                       "Y8",   "Y16",  "RGB",  "BGR",  "MJPG"};

struct SweepCase {
  const char* format;
  const Sweep* sweep;
};

void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << c.format << " " << c.sweep->name;
}

std::vector<SweepCase> sweepCases() {
  std::vector<SweepCase> cases;
  for (const char* format : kPictureFormats) {
    const bool grey = std::string(format) == "Y8" || std::string(format) == "Y16";
    for (const Sweep& sweep : kSweeps) {
      if (!grey || sweep.measure != &Measures::warmth) cases.push_back({format, &sweep});
    }
  }
  return cases;
}

class VirtualPictureSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(VirtualPictureSweep, MovesItsMeasureMonotonically) {
  const SweepCase& c = GetParam();
  std::vector<double> values;
  for (int at : {-1, 0, 1}) {
    PictureLook look;
    c.sweep->set(look, at);
    values.push_back(measure(c.format, look).*(c.sweep->measure));
  }
  // Clearly, not by a rounding: a few levels at least each way.
  EXPECT_GT(values[1], values[0] + 3) << values[0] << " " << values[1] << " " << values[2];
  EXPECT_GT(values[2], values[1] + 3) << values[0] << " " << values[1] << " " << values[2];
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualPictureSweep, ::testing::ValuesIn(sweepCases()),
                         [](const auto& info) {
                           return std::string(info.param.format) + info.param.sweep->name;
                         });

class VirtualPictureFormats : public ::testing::TestWithParam<const char*> {};

// The default look leaves the pattern as it always was.
TEST_P(VirtualPictureFormats, TheDefaultLookIsThePattern) {
  const VideoFormat f{*fourccFromText(GetParam()), kWidth, kHeight, 30, 1};
  EXPECT_EQ(renderSlot(f, 2, PictureLook{}).bytes, renderSlot(f, 2).bytes);
}

// Zoomed in four times, the picture shows the middle quarter of the scene:
// the two middle bars (green, magenta) side by side, the box rows crossing
// its middle.
TEST_P(VirtualPictureFormats, AZoomCropsAboutTheCentre) {
  PictureLook zoomed;
  zoomed.zoom = 4 * PictureLook::kZoomUnit;
  const Measures whole = measure(GetParam(), PictureLook{}, 0);
  const Measures in = measure(GetParam(), zoomed, 0);
  const auto pixel = [](const Measures& m, uint32_t x, uint32_t y) {
    return &m.rgb[(size_t{y} * kWidth + x) * 3];
  };
  const uint32_t row = kHeight / 4;  // above the box
  for (int channel = 0; channel < 3; ++channel) {
    // Left edge of the zoomed picture: the whole picture's at three eighths.
    EXPECT_NEAR(pixel(in, 2, row)[channel], pixel(whole, kWidth * 3 / 8 + 2, row)[channel], 6);
    // Right edge: the whole picture's just before five eighths.
    EXPECT_NEAR(pixel(in, kWidth - 3, row)[channel], pixel(whole, kWidth * 5 / 8 - 2, row)[channel],
                6);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualPictureFormats, ::testing::ValuesIn(kPictureFormats));

// AYUV, which the converters do not decode, carries the look as well: its
// luma bytes (V, U, Y, A per pixel) brighten with the light.
TEST(VirtualPicture, AyuvLumaFollowsTheLight) {
  const VideoFormat f{*fourccFromText("AYUV"), kWidth, kHeight, 30, 1};
  const auto meanLumaByte = [&](int32_t light) {
    PictureLook look;
    look.light = light;
    const RenderedFrame frame = renderSlot(f, 0, look);
    double sum = 0;
    const size_t row = size_t{kWidth} * 4;
    for (size_t i = row + 2; i + row < frame.bytes.size(); i += 4) sum += frame.bytes[i];
    return sum / static_cast<double>((kHeight - 2) * kWidth);
  };
  EXPECT_LT(meanLumaByte(-PictureLook::kStepsPerStop) + 3, meanLumaByte(0));
  EXPECT_LT(meanLumaByte(0) + 3, meanLumaByte(PictureLook::kStepsPerStop));
}

// Compressed formats carry no picture: every look leaves their bytes alone.
TEST(VirtualPicture, CompressedFramesIgnoreTheLook) {
  const VideoFormat f{*fourccFromText("H264"), kWidth, kHeight, 30, 1};
  PictureLook look;
  look.light = PictureLook::kStepsPerStop;
  EXPECT_EQ(renderSlot(f, 1, look).bytes, renderSlot(f, 1).bytes);
}

// A camera's stream, opened from a description in a file.
class VirtualPictureStream : public ::testing::Test {
 protected:
  void open(const std::string& format, const std::string& controls) {
    file_ = std::make_unique<test::VirtualCameras>(
        test::oneCamera(test::formatJson(format.c_str(), kWidth, kHeight),
                        R"("pacing": "unpaced", "controls": [)" + controls + "]"),
        test::VirtualCameras::inFile);
    device_ = test::openListed(0);
    ASSERT_TRUE(device_);
    format_ = format;
    ASSERT_EQ(device_->startStreaming(), S_OK);
  }
  void TearDown() override {
    if (device_) device_->stopStreaming();
  }

  std::unique_ptr<FrameLease> next() {
    std::unique_ptr<FrameLease> lease;
    HRESULT status = E_FAIL;
    EXPECT_EQ(device_->waitFrame(std::chrono::seconds(10), lease, status), S_OK);
    EXPECT_TRUE(lease);
    if (lease) {
      EXPECT_TRUE(verifyFrame(lease->data(), lease->length(), nullptr));
    }
    return lease;
  }
  // The next frame's mean luma, and its mean red less blue.
  std::pair<double, double> nextMeans() {
    const std::unique_ptr<FrameLease> lease = next();
    if (!lease) return {0, 0};
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    const convert::ConvertStatus status = convert::convertFrame(
        convert::Source{lease->data(), lease->length(), kWidth, kHeight, *fourccFromText(format_)},
        convert::Target::kRGB, 1, convert::Destination{rgb.data(), kWidth * 3, rgb.size()});
    EXPECT_TRUE(status) << status.reason;
    double luma = 0;
    double warmth = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
      luma += 0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2];
      warmth += rgb[i] - rgb[i + 2];
    }
    const double pixels = static_cast<double>(rgb.size() / 3);
    return {luma / pixels, warmth / pixels};
  }
  long value(ControlSet set, long property) {
    long v = 0;
    long flags = 0;
    return device_->getControl(set, property, &v, &flags) == S_OK ? v : 0;
  }

  std::unique_ptr<test::VirtualCameras> file_;
  std::unique_ptr<CaptureDevice> device_;
  std::string format_;
};

constexpr char kBrightness[] = R"({"name": "brightness", "min": 0, "max": 255, "default": 128})";
constexpr long kManual = 2;
constexpr long kAuto = 1;
// Auto exposure's aim, in the luma the converters give (full range).
constexpr double kAimLow = 95;
constexpr double kAimHigh = 140;
constexpr int kFewFrames = 12;

// A control written while the camera streams shows in the next frame, and a
// frame held meanwhile is never touched.
TEST_F(VirtualPictureStream, AWrittenControlShowsInTheNextFrame) {
  open("MJPG", kBrightness);
  std::unique_ptr<FrameLease> held = next();
  ASSERT_TRUE(held);
  const std::vector<uint8_t> heldBytes(held->data(), held->data() + held->length());
  const double before = nextMeans().first;
  ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 255, kManual),
            S_OK);
  const double brighter = nextMeans().first;
  EXPECT_GT(brighter, before + 20);
  ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 0, kManual),
            S_OK);
  EXPECT_LT(nextMeans().first, before - 20);
  EXPECT_EQ(std::vector<uint8_t>(held->data(), held->data() + held->length()), heldBytes);
}

struct AutoCase {
  const char* name;
  const char* format;
  std::string controls;  // the automatic one starts far from its aim
};

void PrintTo(const AutoCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualPictureAutoLight : public VirtualPictureStream,
                                public ::testing::WithParamInterface<AutoCase> {};

// Auto exposure and auto gain bring the mean luma to about mid-grey within a
// few frames, from a dark start and a bright one, and report what they chose.
TEST_P(VirtualPictureAutoLight, ReachesMidGreyWithinAFewFrames) {
  open(GetParam().format, GetParam().controls);
  const long exposure = value(ControlSet::CameraControl, CameraControl_Exposure);
  const double first = nextMeans().first;
  EXPECT_TRUE(first < kAimLow || first > kAimHigh) << first;  // a start far from the aim
  double mean = first;
  for (int i = 0; i < kFewFrames; ++i) mean = nextMeans().first;
  EXPECT_GT(mean, kAimLow) << "from " << first;
  EXPECT_LT(mean, kAimHigh) << "from " << first;
  // Settled: the picture stays. The value written stays for manual mode.
  EXPECT_NEAR(nextMeans().first, mean, 2);
  EXPECT_EQ(value(ControlSet::CameraControl, CameraControl_Exposure), exposure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualPictureAutoLight,
    ::testing::Values(
        AutoCase{"ExposureFromDark", "YUY2",
                 R"({"name": "exposure", "min": -11, "max": -2, "default": -6, "value": -11,
                     "autoCapable": true, "mode": "auto"})"},
        AutoCase{"ExposureFromBright", "NV12",
                 R"({"name": "exposure", "min": -11, "max": -2, "default": -6, "value": -2,
                     "autoCapable": true, "mode": "auto"})"},
        AutoCase{"GainAloneFromDark", "Y8",
                 R"({"name": "exposure", "min": -11, "max": -2, "default": -6, "value": -8},
                    {"name": "gain", "min": 0, "max": 255, "default": 0, "autoCapable": true,
                     "mode": "auto"})"},
        AutoCase{"GainAfterExposureReachesItsEnd", "MJPG",
                 R"({"name": "exposure", "min": -11, "max": -2, "default": -6, "value": -11,
                     "autoCapable": true, "mode": "auto"},
                    {"name": "brightness", "min": 0, "max": 255, "default": 128},
                    {"name": "gain", "min": 0, "max": 255, "default": 0, "value": 0,
                     "autoCapable": true, "mode": "auto"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Auto white balance takes away the tint of a white balance set off the
// scene's light, and settles where the picture is neutral.
TEST_F(VirtualPictureStream, AutoWhiteBalanceNeutralisesTheTint) {
  open("UYVY", R"({"name": "white_balance", "min": 2800, "max": 6500, "step": 10,
                   "default": 4600, "value": 6500, "autoCapable": true})");
  const double neutral = measure("UYVY", PictureLook{}).warmth;
  const double warm = nextMeans().second;
  EXPECT_GT(warm, neutral + 10);
  ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 6500, kAuto),
            S_OK);
  double warmth = warm;
  for (int i = 0; i < kFewFrames; ++i) warmth = nextMeans().second;
  EXPECT_NEAR(warmth, neutral, 2);
  EXPECT_EQ(value(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance), 6500);
  // Manual again: the written value's tint is back.
  ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 6500, kManual),
            S_OK);
  EXPECT_NEAR(nextMeans().second, warm, 2);
}

}  // namespace
}  // namespace lumora::platform::vcam
