#include "platform/v4l2/v4l2_formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/pixel_format_table.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::platform::v4l2 {
namespace {

// Sizes cameras commonly offer; a stepwise range is offered at these.
constexpr std::array<std::pair<uint32_t, uint32_t>, 21> kCommonSizes = {{
    {160, 120},  {176, 144},  {320, 180},   {320, 240},   {352, 288},   {424, 240},   {640, 360},
    {640, 480},  {800, 448},  {800, 600},   {848, 480},   {960, 540},   {1024, 576},  {1024, 768},
    {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160},
}};

// Whole rates cameras commonly offer, fastest first.
constexpr std::array<uint32_t, 13> kCommonRates = {120, 90, 60, 50, 30, 25, 24,
                                                   20,  15, 10, 5,  2,  1};

bool fitsStep(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
  if (value < min || value > max) return false;
  return step == 0 || (value - min) % step == 0;
}

// a > b for rates as fractions; a zero denominator counts as slowest.
bool faster(const FrameRate& a, const FrameRate& b) {
  if (a.denominator == 0 || b.denominator == 0) return b.denominator == 0 && a.denominator != 0;
  return static_cast<uint64_t>(a.numerator) * b.denominator >
         static_cast<uint64_t>(b.numerator) * a.denominator;
}

bool sameRate(const FrameRate& a, const FrameRate& b) {
  return !faster(a, b) && !faster(b, a);
}

std::vector<FrameRate> enumerateRates(int fd, uint32_t pixelFormat, uint32_t width,
                                      uint32_t height) {
  std::vector<FrameRate> rates;
  v4l2_frmivalenum interval{};
  interval.pixel_format = pixelFormat;
  interval.width = width;
  interval.height = height;
  for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
       ++interval.index) {
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      rates.push_back({interval.discrete.denominator, interval.discrete.numerator});
      continue;
    }
    const v4l2_frmival_stepwise& s = interval.stepwise;
    return sensibleRates({s.min.numerator, s.min.denominator, s.max.numerator, s.max.denominator});
  }
  if (rates.empty()) {
    // No interval list: offer the rate the driver runs at, when it says.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const v4l2_fract& tpf = parm.parm.capture.timeperframe;
    const bool known = xioctl(fd, VIDIOC_G_PARM, &parm) == 0 && tpf.numerator != 0;
    rates.push_back(known ? FrameRate{tpf.denominator, tpf.numerator} : FrameRate{0, 0});
  }
  return rates;
}

}  // namespace

uint32_t subtypeFromV4l2(uint32_t v4l2Fourcc) {
  const PixelFormatInfo* row = pixelFormatByV4l2(v4l2Fourcc);
  return row != nullptr ? row->subtype : v4l2Fourcc;
}

uint32_t v4l2FromSubtype(uint32_t subtype) {
  const PixelFormatInfo* row = pixelFormatBySubtype(subtype);
  return row != nullptr && row->v4l2 != 0 ? row->v4l2 : subtype;
}

std::vector<VideoFormat> orderNativeFormats(const std::vector<PixelFormatModes>& formats) {
  std::vector<const PixelFormatModes*> order;
  for (const PixelFormatModes& f : formats) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return pixelFormatPosition(subtypeFromV4l2(a->v4l2Fourcc)) <
           pixelFormatPosition(subtypeFromV4l2(b->v4l2Fourcc));
  });
  std::vector<VideoFormat> types;
  for (const PixelFormatModes* f : order) {
    for (const SizeModes& size : f->sizes) {
      std::vector<FrameRate> rates = size.rates;
      std::stable_sort(rates.begin(), rates.end(), faster);
      for (const FrameRate& rate : rates) {
        types.push_back({subtypeFromV4l2(f->v4l2Fourcc), size.width, size.height, rate.numerator,
                         rate.denominator});
      }
    }
  }
  return types;
}

std::vector<std::pair<uint32_t, uint32_t>> sensibleSizes(const SizeRange& r) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  for (const auto& [w, h] : kCommonSizes) {
    if (fitsStep(w, r.minWidth, r.maxWidth, r.stepWidth) &&
        fitsStep(h, r.minHeight, r.maxHeight, r.stepHeight)) {
      sizes.emplace_back(w, h);
    }
  }
  const std::pair<uint32_t, uint32_t> largest{r.maxWidth, r.maxHeight};
  if (largest.first > 0 && largest.second > 0 &&
      std::find(sizes.begin(), sizes.end(), largest) == sizes.end()) {
    sizes.push_back(largest);
  }
  return sizes;
}

std::vector<FrameRate> sensibleRates(const IntervalRange& r) {
  std::vector<FrameRate> rates;
  if (r.minNumerator == 0 || r.minDenominator == 0 || r.maxDenominator == 0) return rates;
  rates.push_back({r.minDenominator, r.minNumerator});
  for (uint32_t fps : kCommonRates) {
    // The interval 1/fps lies in [min, max].
    const uint64_t f = fps;
    const bool notShorter = r.minDenominator >= f * r.minNumerator;
    const bool notLonger = r.maxDenominator <= f * r.maxNumerator;
    const FrameRate rate{fps, 1};
    if (notShorter && notLonger && !sameRate(rate, rates.front())) rates.push_back(rate);
  }
  return rates;
}

std::vector<PixelFormatModes> enumerateModes(int fd) {
  std::vector<PixelFormatModes> formats;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    PixelFormatModes format;
    format.v4l2Fourcc = desc.pixelformat;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
        continue;
      }
      const v4l2_frmsize_stepwise& s = size.stepwise;
      sizes = sensibleSizes(
          {s.min_width, s.max_width, s.step_width, s.min_height, s.max_height, s.step_height});
      break;
    }
    for (const auto& [width, height] : sizes) {
      format.sizes.push_back({width, height, enumerateRates(fd, desc.pixelformat, width, height)});
    }
    formats.push_back(std::move(format));
  }
  return formats;
}

HRESULT readCurrentFormat(int fd, VideoFormat* format) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) return hresultFromErrno(errno);
  VideoFormat current;
  current.fourcc = subtypeFromV4l2(fmt.fmt.pix.pixelformat);
  current.width = fmt.fmt.pix.width;
  current.height = fmt.fmt.pix.height;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator != 0) {
    current.rateNumerator = parm.parm.capture.timeperframe.denominator;
    current.rateDenominator = parm.parm.capture.timeperframe.numerator;
  }
  *format = current;
  return S_OK;
}

}  // namespace lumora::platform::v4l2
