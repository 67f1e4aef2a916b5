#include "platform/virtual/pixel_format.h"

#include <array>

#include "platform/provider/fourcc.h"

namespace lumora::platform::vcam {
namespace {

struct KnownFormat {
  const char* text;
  Layout layout;
};

// The system's own code table first (kSystemCodeTable, checked below), then a
// few common formats outside it so that a camera can offer types a caller has
// to skip.
constexpr std::array<KnownFormat, 13> kKnownFormats{{
    {"MJPG", Layout::Compressed},
    {"UYVY", Layout::Packed422},
    {"YVYU", Layout::Packed422},
    {"YUY2", Layout::Packed422},
    {"Y8", Layout::Grey8},
    {"Y16", Layout::Grey16},
    {"H264", Layout::Compressed},
    {"NV12", Layout::Planar420},
    {"I420", Layout::Planar420},
    {"IYUV", Layout::Planar420},
    {"YV12", Layout::Planar420},
    {"AYUV", Layout::Packed444A},
    {"HEVC", Layout::Compressed},
}};

constexpr bool startsWithTheSystemTable() {
  for (size_t i = 0; i < kSystemCodeTable.size(); ++i) {
    if (fourcc(kKnownFormats[i].text) != kSystemCodeTable[i]) return false;
  }
  return true;
}
static_assert(startsWithTheSystemTable(),
              "virtual cameras know the system's codes first, in order");

constexpr size_t kFourccChars = 4;

// A compressed frame is about a tenth of its uncompressed 4:2:2 size, which
// is what a webcam's MJPG stream typically achieves.
constexpr uint64_t kCompressionRatio = 10;
// Compressed frames grow by an eighth of the base length per ring slot, so
// that a later frame of a run is longer than the first.
constexpr uint64_t kCompressedGrowthDivisor = 8;

}  // namespace

std::optional<uint32_t> fourccFromText(std::string_view text) {
  for (const KnownFormat& known : kKnownFormats) {
    if (text == known.text) return fourcc(text);
  }
  return std::nullopt;
}

std::string textFromFourcc(uint32_t fourcc) {
  std::string text;
  for (size_t i = 0; i < kFourccChars; ++i) {
    text.push_back(static_cast<char>((fourcc >> (8 * i)) & 0xFF));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string knownFormatTexts() {
  std::string list;
  for (const KnownFormat& known : kKnownFormats) {
    if (!list.empty()) list += ", ";
    list += known.text;
  }
  return list;
}

Layout layoutOf(uint32_t fourcc) {
  for (const KnownFormat& known : kKnownFormats) {
    if (platform::fourcc(known.text) == fourcc) return known.layout;
  }
  return Layout::Compressed;
}

uint64_t frameBytes(const VideoFormat& format, uint32_t slot) {
  const uint64_t w = format.width;
  const uint64_t h = format.height;
  switch (layoutOf(format.fourcc)) {
    case Layout::Packed422:
    case Layout::Grey16:
      return w * h * 2;
    case Layout::Grey8:
      return w * h;
    case Layout::Planar420:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case Layout::Packed444A:
      return w * h * 4;
    case Layout::Compressed: {
      const uint64_t base = w * h * 2 / kCompressionRatio;
      return base + base * slot / kCompressedGrowthDivisor;
    }
  }
  return 0;
}

}  // namespace lumora::platform::vcam
