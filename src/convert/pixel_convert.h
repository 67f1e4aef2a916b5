// Frames to pixels a program can use: RGB, BGR or grey from every pixel
// format a camera delivers, into memory the caller owns. libyuv converts the
// YUV and grey layouts (BT.601, limited range); libjpeg-turbo decodes MJPG,
// scaled down when asked. Plain bytes in, plain bytes out: no engine or
// Python type, so the engine, the module and the kit share it.
//
// Any thread, several at once: the functions keep no state between calls
// but a per-thread decoder and the process-wide helper thread of
// row_bands.h. Input is outside input: every byte read is within `size`,
// and a frame that cannot be converted is a ConvertStatus with its reason,
// never a read past the source or a write past the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::convert {

// FourCCs as they sit in memory (the first character in the low byte), the
// first field of the frame's media subtype.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

enum class Target {
  kRGB,   // three bytes a pixel: R, G, B
  kBGR,   // three bytes a pixel: B, G, R (what OpenCV takes)
  kGrey,  // one byte a pixel: luma
};

constexpr int channelsOf(Target target) {
  return target == Target::kGrey ? 1 : 3;
}

// The frame to convert. Rows follow each other without padding, as cameras
// deliver them (planar formats: each plane after the previous one).
struct Source {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;
  int height = 0;
  uint32_t fourcc = 0;
};

// Where the pixels go: `height` rows of `stride` bytes within `size` bytes.
struct Destination {
  uint8_t* data = nullptr;
  size_t stride = 0;
  size_t size = 0;
};

enum class Failure {
  kNone,
  kUnknownFormat,     // a pixel format nobody converts
  kBadSize,           // width or height out of range, or odd where the layout pairs pixels
  kShortFrame,        // fewer bytes than the format needs
  kNotJpeg,           // MJPG bytes that do not start a JPEG
  kTruncatedJpeg,     // a JPEG that ends before its picture does
  kCorruptJpeg,       // a JPEG libjpeg-turbo cannot decode
  kJpegSizeMismatch,  // a JPEG whose picture is not the frame's size
  kBadOption,         // a scale other than 1, 2, 4, 8, or a quality out of range
  kBadDestination,    // a destination too small for the picture
  kOutOfMemory,
};

// The widest and tallest picture converted: larger than any camera's, small
// enough that no row or plane size overflows libyuv's int strides.
constexpr int kMaxPictureSide = 16384;

// What a call did: kNone, or the failure and a sentence naming its reason.
struct ConvertStatus {
  Failure failure = Failure::kNone;
  std::string reason;

  explicit operator bool() const { return failure == Failure::kNone; }
};

// Scale denominators a conversion takes: 1 (full size), 2, 4, 8. MJPG
// decodes at that scale (a fraction of a full decode's work); other formats
// convert, then shrink with a box filter.
bool isScale(int scale);

// The picture a conversion of `source` at 1/`scale` produces: its width and
// height (MJPG rounds up, as libjpeg-turbo does; other formats round up too).
struct PictureSize {
  int width = 0;
  int height = 0;
};
PictureSize scaledSize(int width, int height, int scale);

// Checks what can be checked before converting, and before memory for the
// picture is taken: the format is known, the size is sane and the bytes are
// enough (for MJPG: the JPEG's header parses, gives the frame's size, and
// the JPEG is large enough to hold a picture of that size, at most 1,024
// pixels a byte). O(1) for MJPG apart from the header.
ConvertStatus checkSource(const Source& source);

// The size of the picture in an MJPG frame's JPEG, from its header (the
// frame's own width and height are not looked at).
ConvertStatus readJpegSize(const Source& source, PictureSize* size);

// Converts `source` into `destination` at 1/`scale`. The destination holds
// scaledSize(...) pixels; the first failure found is returned and the
// destination's content is then unspecified.
ConvertStatus convertFrame(const Source& source, Target target, int scale,
                           const Destination& destination);

// The text of a FourCC without trailing spaces ("Y8"), for messages.
std::string fourccText(uint32_t fourcc);
// Every format convertFrame takes, comma-separated, for messages.
std::string convertibleFormats();

}  // namespace lumora::convert
