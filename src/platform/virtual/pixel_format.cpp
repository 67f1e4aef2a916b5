#include "platform/virtual/pixel_format.h"

#include "base/joined_names.h"

namespace lumora::platform::vcam {
namespace {

constexpr size_t kFourccChars = 4;

// A compressed frame is about a tenth of its uncompressed 4:2:2 size, which
// is what a webcam's MJPG stream typically achieves.
constexpr uint64_t kCompressionRatio = 10;
// Compressed frames grow by an eighth of the base length per ring slot, so
// that a later frame of a run is longer than the first.
constexpr uint64_t kCompressedGrowthDivisor = 8;

}  // namespace

std::optional<uint32_t> fourccFromText(std::string_view text) {
  const PixelFormatInfo* row = pixelFormatByText(text);
  if (row == nullptr) return std::nullopt;
  return row->subtype;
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
  return joinedNames(kPixelFormats, &PixelFormatInfo::text);
}

Layout layoutOf(uint32_t fourcc) {
  const PixelFormatInfo* row = pixelFormatBySubtype(fourcc);
  return row == nullptr ? Layout::Compressed : row->layout;
}

uint64_t frameBytes(const VideoFormat& format, uint32_t slot) {
  const PixelFormatInfo* row = pixelFormatBySubtype(format.fourcc);
  if (row != nullptr && row->layout != Layout::Compressed) {
    return uncompressedFrameBytes(*row, format.width, format.height);
  }
  const uint64_t base = uint64_t{format.width} * format.height * 2 / kCompressionRatio;
  return base + base * slot / kCompressedGrowthDivisor;
}

}  // namespace lumora::platform::vcam
