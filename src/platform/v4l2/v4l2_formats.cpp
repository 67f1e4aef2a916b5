#include "platform/v4l2/v4l2_formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/pixel_format_table.h"
#include "platform/v4l2/v4l2_io.h"
#include "platform/v4l2/v4l2_pixel_codes.h"

namespace lumora::platform::v4l2 {
namespace {

// The codes are built from their texts, so that they build everywhere;
// these hold them to the kernel's header.
static_assert(pixelCodeOf("MJPG") == V4L2_PIX_FMT_MJPEG);
static_assert(pixelCodeOf("UYVY") == V4L2_PIX_FMT_UYVY);
static_assert(pixelCodeOf("YVYU") == V4L2_PIX_FMT_YVYU);
static_assert(pixelCodeOf("YUY2") == V4L2_PIX_FMT_YUYV);
static_assert(pixelCodeOf("Y8") == V4L2_PIX_FMT_GREY);
static_assert(pixelCodeOf("Y16") == V4L2_PIX_FMT_Y16);
static_assert(pixelCodeOf("H264") == V4L2_PIX_FMT_H264);
static_assert(pixelCodeOf("NV12") == V4L2_PIX_FMT_NV12);
static_assert(pixelCodeOf("I420") == V4L2_PIX_FMT_YUV420);
static_assert(pixelCodeOf("YV12") == V4L2_PIX_FMT_YVU420);
static_assert(pixelCodeOf("AYUV") == V4L2_PIX_FMT_AYUV32);
static_assert(pixelCodeOf("HEVC") == V4L2_PIX_FMT_HEVC);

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
  // This check comes first so that the unsigned subtraction below cannot wrap. With min 160 and
  // step 16, 640 fits (480 is a multiple of 16) but 424 does not (264 leaves 8).
  if (value < min || value > max) return false;
  return step == 0 || (value - min) % step == 0;
}

// Whether the interval 1/fps lies on the range's steps from its shortest
// interval a/b: (1/fps - a/b) / (c/d) is whole. 128 bits hold the products.
bool onIntervalStep(uint32_t fps, const IntervalRange& r) {
  if (r.stepNumerator == 0 || r.stepDenominator == 0) return true;
  using Wide = unsigned __int128;
  // The quotient multiplies out to (b - fps*a)*d over fps*b*c. The caller must already know that b
  // >= fps*a, or the unsigned difference wraps. With a shortest interval and step of 1/60, 30 fps
  // gives 1800 % 1800 = 0 and passes; 50 fps gives 600 % 3000 and fails.
  const Wide difference =
      (static_cast<Wide>(r.minDenominator) - Wide{fps} * r.minNumerator) * r.stepDenominator;
  const Wide step = Wide{fps} * r.minDenominator * r.stepNumerator;
  return difference % step == 0;
}

// The driver's current pixel format, size and rate, for the sizes and
// rates it does not list.
struct Current {
  uint32_t pixelFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  FrameRate rate;
};

Current readCurrent(int fd) {
  Current current;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // If this fails, format and size stay 0, and the rate is still read on its own.
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) == 0) {
    current.pixelFormat = fmt.fmt.pix.pixelformat;
    current.width = fmt.fmt.pix.width;
    current.height = fmt.fmt.pix.height;
  }
  current.rate = readRate(fd).current;
  return current;
}

// The size the driver gives `pixelFormat` at the current size, for a
// driver that lists none.
std::vector<std::pair<uint32_t, uint32_t>> triedSize(int fd, uint32_t pixelFormat,
                                                     const Current& current) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = pixelFormat;
  fmt.fmt.pix.width = current.width;
  fmt.fmt.pix.height = current.height;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  // TRY_FMT may succeed by substituting another pixel format; that size would say nothing about
  // the one asked for. TRY_FMT does not change the active format.
  if (xioctl(fd, VIDIOC_TRY_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != pixelFormat ||
      fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0) {
    return {};
  }
  return {{fmt.fmt.pix.width, fmt.fmt.pix.height}};
}

std::vector<FrameRate> enumerateRates(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height,
                                      const Current& current) {
  std::vector<FrameRate> rates;
  v4l2_frmivalenum interval{};
  interval.pixel_format = pixelFormat;
  interval.width = width;
  interval.height = height;
  for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
       ++interval.index) {
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // A broken interval (a zero part) is an unknown rate, listed once.
      const FrameRate rate =
          rateOfInterval(interval.discrete.numerator, interval.discrete.denominator);
      // Only unknown rates are merged; a known rate is added even if an equal one is already
      // there.
      const bool listed = std::any_of(rates.begin(), rates.end(), [&](const FrameRate& r) {
        return !knownFrameRate(r) && !knownFrameRate(rate);
      });
      if (!listed) rates.push_back(rate);
      continue;
    }
    const v4l2_frmival_stepwise& s = interval.stepwise;
    const bool stepped = interval.type == V4L2_FRMIVAL_TYPE_STEPWISE;
    // A range is described by a single entry, so the loop ends after it. A continuous one passes a
    // zero step, which onIntervalStep accepts for every rate.
    rates = sensibleRates({s.min.numerator, s.min.denominator, s.max.numerator, s.max.denominator,
                           stepped ? s.step.numerator : 0, stepped ? s.step.denominator : 0});
    break;
  }
  if (rates.empty()) {
    // No usable list: the driver's report is true only of the mode it is in.
    const bool isCurrent =
        pixelFormat == current.pixelFormat && width == current.width && height == current.height;
    rates.push_back(isCurrent ? current.rate : FrameRate{});
  }
  return rates;
}

}  // namespace

uint32_t subtypeFromV4l2(uint32_t v4l2Fourcc) {
  const PixelFormatInfo* row = pixelFormatOfCode(v4l2Fourcc);
  return row != nullptr ? row->subtype : v4l2Fourcc;
}

uint32_t v4l2FromSubtype(uint32_t subtype) {
  const PixelFormatInfo* row = pixelFormatBySubtype(subtype);
  const uint32_t code = row != nullptr ? pixelCodeOf(*row) : 0;
  return code != 0 ? code : subtype;
}

std::vector<VideoFormat> orderNativeFormats(const std::vector<PixelFormatModes>& formats) {
  std::vector<const PixelFormatModes*> order;
  for (const PixelFormatModes& f : formats) order.push_back(&f);
  // Sorts pointers, so the size lists are not copied, and stably, so formats at the same table
  // position keep the driver's order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return pixelFormatPosition(subtypeFromV4l2(a->v4l2Fourcc)) <
           pixelFormatPosition(subtypeFromV4l2(b->v4l2Fourcc));
  });
  std::vector<VideoFormat> types;
  for (const PixelFormatModes* f : order) {
    for (const SizeModes& size : f->sizes) {
      std::vector<FrameRate> rates = size.rates;
      // Stable as well: equal rates such as 30/1 and 60/2 stay in the order given.
      std::stable_sort(rates.begin(), rates.end(), fasterFrameRate);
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
  // The maximum is added even when it is no common size, but not twice: a range ending at
  // 1920x1080 usually has it from the loop already.
  if (largest.first > 0 && largest.second > 0 &&
      std::find(sizes.begin(), sizes.end(), largest) == sizes.end()) {
    sizes.push_back(largest);
  }
  return sizes;
}

std::vector<FrameRate> sensibleRates(const IntervalRange& r) {
  std::vector<FrameRate> rates;
  // A zero longest numerator is not tested here because the comparison below rejects it.
  if (r.minNumerator == 0 || r.minDenominator == 0 || r.maxDenominator == 0) return rates;
  // The longest interval not shorter than the shortest: a/b <= c/d.
  if (static_cast<uint64_t>(r.maxNumerator) * r.minDenominator <
      static_cast<uint64_t>(r.minNumerator) * r.maxDenominator) {
    return rates;
  }
  // Inverts the shortest interval into the fastest rate: 1/60 s becomes 60/1. It stays at the
  // front, where the loop compares against it.
  rates.push_back({r.minDenominator, r.minNumerator});
  for (uint32_t fps : kCommonRates) {
    // The interval 1/fps lies in [min, max], on the steps.
    const uint64_t f = fps;
    // 1/fps >= a/b is tested as b >= fps*a, in 64 bits to avoid overflow. For 1/60 s to 1/5 s, 90
    // fails here (60 < 90) and 2 fails on the next line (5 > 2).
    const bool notShorter = r.minDenominator >= f * r.minNumerator;
    const bool notLonger = r.maxDenominator <= f * r.maxNumerator;
    const FrameRate rate{fps, 1};
    // notShorter must stand before onIntervalStep, whose subtraction relies on it. The last test
    // drops a common rate equal to the fastest one.
    if (notShorter && notLonger && onIntervalStep(fps, r) && !sameFrameRate(rate, rates.front())) {
      rates.push_back(rate);
    }
  }
  return rates;
}

std::vector<PixelFormatModes> enumerateModes(int fd) {
  // Read once up front; the fallbacks for sizes and rates below both compare with or start from
  // this mode.
  const Current current = readCurrent(fd);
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
    // This can still come back empty. The format is then kept without sizes, and
    // orderNativeFormats produces no type for it.
    if (sizes.empty()) sizes = triedSize(fd, desc.pixelformat, current);
    for (const auto& [width, height] : sizes) {
      format.sizes.push_back(
          {width, height, enumerateRates(fd, desc.pixelformat, width, height, current)});
    }
    formats.push_back(std::move(format));
  }
  return formats;
}

HRESULT readCurrentFormat(int fd, VideoFormat* format) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // On failure the caller's format is left untouched. A missing rate further down is no failure
  // and yields 0/0.
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) return hresultFromErrno(errno);
  VideoFormat current;
  current.fourcc = subtypeFromV4l2(fmt.fmt.pix.pixelformat);
  current.width = fmt.fmt.pix.width;
  current.height = fmt.fmt.pix.height;
  const FrameRate rate = readRate(fd).current;
  current.rateNumerator = rate.numerator;
  current.rateDenominator = rate.denominator;
  *format = current;
  return S_OK;
}

}  // namespace lumora::platform::v4l2
