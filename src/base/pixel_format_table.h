// The one table of the pixel formats lumora knows, one row per format: its
// FourCC text and media subtype, how its frames lie in memory, and whether
// the original setFormat names it. The engine, the providers, the module
// (and through it the kit) all read this table; a provider names its own
// code for a row by the row's text, in its own folder
// (platform/v4l2/v4l2_pixel_codes.h), so the table carries no provider's
// columns. Adding a format is one row here, plus its converter, a test row
// and a line in each provider that offers it. Pure constexpr data and
// lookups, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora {

// The code of a text of up to four characters, padded with spaces ("Y8" is
// "Y8  "), first character in the lowest byte. V4L2's pixel-format codes and
// the first field of a FourCC media subtype are both built this way.
constexpr uint32_t fourcc(std::string_view text) {
  constexpr size_t kChars = 4;
  uint32_t code = 0;
  for (size_t i = 0; i < kChars; ++i) {
    const auto c = static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    code |= static_cast<uint32_t>(c) << (8 * i);
  }
  return code;
}

// How the bytes of a frame are arranged.
enum class PixelLayout : uint8_t {
  Packed422,      // two bytes a pixel: luma and alternating chroma, in the FourCC's order
  Grey8,          // one luma byte a pixel
  Grey16,         // one little-endian 16-bit luma word a pixel
  Packed444A,     // four bytes a pixel: V, U, Y, alpha
  Packed888,      // three bytes a pixel: R, G, B or B, G, R (the converters' output)
  SemiPlanar420,  // a luma plane, then U and V interleaved at half width and height
  Planar420,      // a luma plane, then two chroma planes at half width and height
  Compressed,     // a coded stream whose frames vary in length
};

// The shape a frame's buffer takes for Python.
enum class BufferShape : uint8_t {
  Rows,     // (height, width), or (height, width, samples) with several samples a pixel
  Rows420,  // (height * 3 / 2, width) bytes: the luma rows, then the chroma rows
  Bytes,    // the bytes in one dimension
};

struct PixelFormatInfo {
  const char* text;  // the code without its padding: "YUY2", "Y8"
  uint32_t subtype;  // first field of the media subtype, on the standard base
  PixelLayout layout;
  uint8_t planes;          // 0 for compressed formats
  uint8_t bitsPerPixel;    // over all planes; 0 for compressed formats
  uint8_t bytesPerSample;  // the element size Python sees; 1 for compressed formats
  BufferShape shape;
  bool originalSetFormat;  // a text the original setFormat switches to
  // The components in the order they lie in memory: the luma and chroma of
  // one two-pixel group ("YUYV"), the planes ("YUV": U before V), the
  // colours ("RGB"); empty for compressed formats. The converters read it.
  const char* order;
};

// One row, field by field: `format("NV12").layout(...).bitsPerPixel(12)`.
// The subtype is the text's code; the layout gives the planes and the shape;
// the rest start as a compressed stream's.
class PixelFormatFields {
 public:
  constexpr explicit PixelFormatFields(const char* text)
      : info_{text, fourcc(text), PixelLayout::Compressed, 0, 0, 1, BufferShape::Bytes, false, ""} {
  }
  constexpr PixelFormatFields layout(PixelLayout value) const {
    PixelFormatFields copy = *this;
    copy.info_.layout = value;
    copy.info_.planes = value == PixelLayout::Compressed      ? 0
                        : value == PixelLayout::SemiPlanar420 ? 2
                        : value == PixelLayout::Planar420     ? 3
                                                              : 1;
    copy.info_.shape = value == PixelLayout::Compressed ? BufferShape::Bytes
                       : value == PixelLayout::SemiPlanar420 || value == PixelLayout::Planar420
                           ? BufferShape::Rows420
                           : BufferShape::Rows;
    return copy;
  }
  constexpr PixelFormatFields bitsPerPixel(uint8_t value) const {
    PixelFormatFields copy = *this;
    copy.info_.bitsPerPixel = value;
    return copy;
  }
  constexpr PixelFormatFields bytesPerSample(uint8_t value) const {
    PixelFormatFields copy = *this;
    copy.info_.bytesPerSample = value;
    return copy;
  }
  constexpr PixelFormatFields order(const char* value) const {
    PixelFormatFields copy = *this;
    copy.info_.order = value;
    return copy;
  }
  constexpr PixelFormatFields originalSetFormat() const {
    PixelFormatFields copy = *this;
    copy.info_.originalSetFormat = true;
    return copy;
  }
  constexpr operator PixelFormatInfo() const { return info_; }  // NOLINT: rows convert

 private:
  PixelFormatInfo info_;
};

// The original seven codes come first, in the order native formats were
// always matched against them; the providers list native formats in this
// order.
namespace pixel_format_rows {
using L = PixelLayout;
constexpr PixelFormatFields format(const char* text) {
  return PixelFormatFields(text);
}
inline constexpr PixelFormatInfo kRows[] = {
    format("MJPG"),
    format("UYVY").layout(L::Packed422).bitsPerPixel(16).order("UYVY").originalSetFormat(),
    format("YVYU").layout(L::Packed422).bitsPerPixel(16).order("YVYU"),
    format("YUY2").layout(L::Packed422).bitsPerPixel(16).order("YUYV"),
    format("Y8").layout(L::Grey8).bitsPerPixel(8).order("Y").originalSetFormat(),
    format("Y16").layout(L::Grey16).bitsPerPixel(16).bytesPerSample(2).order("Y"),
    format("H264"),
    format("NV12").layout(L::SemiPlanar420).bitsPerPixel(12).order("YUV"),
    format("I420").layout(L::Planar420).bitsPerPixel(12).order("YUV"),
    // The same bytes as I420 under the other name media subtypes use.
    format("IYUV").layout(L::Planar420).bitsPerPixel(12).order("YUV"),
    format("YV12").layout(L::Planar420).bitsPerPixel(12).order("YVU"),
    format("AYUV").layout(L::Packed444A).bitsPerPixel(32).order("VUYA"),
    format("HEVC"),
    // What readFrame(convert=...) hands over.
    format("RGB").layout(L::Packed888).bitsPerPixel(24).order("RGB"),
    format("BGR").layout(L::Packed888).bitsPerPixel(24).order("BGR"),
};
}  // namespace pixel_format_rows
inline constexpr const auto& kPixelFormats = pixel_format_rows::kRows;
inline constexpr size_t kPixelFormatCount = sizeof kPixelFormats / sizeof kPixelFormats[0];

// The row whose text is `text` exactly (case-sensitive), or null.
constexpr const PixelFormatInfo* pixelFormatByText(std::string_view text) {
  for (const PixelFormatInfo& row : kPixelFormats) {
    if (text == row.text) return &row;
  }
  return nullptr;
}

// The row of a media subtype's first field, or null.
constexpr const PixelFormatInfo* pixelFormatBySubtype(uint32_t subtype) {
  for (const PixelFormatInfo& row : kPixelFormats) {
    if (row.subtype == subtype) return &row;
  }
  return nullptr;
}

// The position of `subtype` in the table; the table's size for a subtype
// outside it, so that such subtypes sort after every known one.
constexpr size_t pixelFormatPosition(uint32_t subtype) {
  const PixelFormatInfo* row = pixelFormatBySubtype(subtype);
  return row == nullptr ? kPixelFormatCount : static_cast<size_t>(row - kPixelFormats);
}

// Bytes of one uncompressed frame of `width` x `height`; 0 for compressed
// formats, whose frames vary. Odd sizes round the chroma planes up.
// 64-bit: a described size may be absurd and is refused by the caller.
constexpr uint64_t uncompressedFrameBytes(const PixelFormatInfo& row, uint32_t width,
                                          uint32_t height) {
  const uint64_t w = width;
  const uint64_t h = height;
  switch (row.layout) {
    case PixelLayout::Packed422:
    case PixelLayout::Grey8:
    case PixelLayout::Grey16:
    case PixelLayout::Packed444A:
    case PixelLayout::Packed888:
      return w * h * row.bitsPerPixel / 8;
    case PixelLayout::SemiPlanar420:
    case PixelLayout::Planar420:
      return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case PixelLayout::Compressed:
      return 0;
  }
  return 0;
}

// The dimensions of a frame's buffer as Python sees it, in elements of
// `bytesPerSample` bytes, with the strides of a C-contiguous array.
struct FrameShape {
  uint8_t dimensions = 1;  // 1, 2 or 3
  uint64_t extent[3] = {};
  uint64_t stride[3] = {};  // bytes
  uint8_t bytesPerSample = 1;
};

// The shape of a frame of `size` bytes: rows when the bytes fit the format's
// size exactly (4:2:0 needs an even width and height), the bytes in one
// dimension otherwise (compressed formats, a frame that does not match its
// size, an unknown format: pass null).
constexpr FrameShape frameShape(const PixelFormatInfo* row, uint32_t width, uint32_t height,
                                uint64_t size) {
  FrameShape shape;
  shape.extent[0] = size;
  shape.stride[0] = 1;
  if (row == nullptr || row->shape == BufferShape::Bytes || width == 0 || height == 0 ||
      uncompressedFrameBytes(*row, width, height) != size) {
    return shape;
  }
  const uint64_t sample = row->bytesPerSample;
  if (row->shape == BufferShape::Rows420) {
    if (width % 2 != 0 || height % 2 != 0) return shape;
    shape.dimensions = 2;
    shape.extent[0] = uint64_t{height} * 3 / 2;
    shape.extent[1] = width;
    shape.stride[0] = width;
    shape.stride[1] = 1;
    return shape;
  }
  const uint64_t samples = row->bitsPerPixel / (8 * sample);
  shape.bytesPerSample = row->bytesPerSample;
  shape.extent[0] = height;
  shape.extent[1] = width;
  shape.stride[0] = width * samples * sample;
  shape.stride[1] = samples * sample;
  if (samples > 1) {
    shape.dimensions = 3;
    shape.extent[2] = samples;
    shape.stride[2] = sample;
  } else {
    shape.dimensions = 2;
  }
  return shape;
}

}  // namespace lumora
