// The one table of the pixel formats lumora knows, one row per format: its
// FourCC text, media subtype and V4L2 code, how its frames lie in memory,
// and whether the original setFormat names it. The engine, both providers,
// the module (and through it the kit) all read this table; adding a format
// is one row here, plus its converter and a test row. Pure constexpr data
// and lookups, any thread.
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
  uint32_t v4l2;     // V4L2 pixel-format code; 0 when V4L2 has none of its own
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

// The original seven codes come first, in the order native formats were
// always matched against them; the V4L2 provider lists native formats in
// this order.
namespace pixel_format_columns {  // short names for the columns below
using L = PixelLayout;
using S = BufferShape;
// clang-format off: one row per line, in columns.
inline constexpr PixelFormatInfo kRows[] = {
    // text   subtype          V4L2 code        layout          planes bpp sample shape setFormat
    // order
    {"MJPG", fourcc("MJPG"), fourcc("MJPG"), L::Compressed, 0, 0, 1, S::Bytes, false, ""},
    {"UYVY", fourcc("UYVY"), fourcc("UYVY"), L::Packed422, 1, 16, 1, S::Rows, true, "UYVY"},
    {"YVYU", fourcc("YVYU"), fourcc("YVYU"), L::Packed422, 1, 16, 1, S::Rows, false, "YVYU"},
    {"YUY2", fourcc("YUY2"), fourcc("YUYV"), L::Packed422, 1, 16, 1, S::Rows, false, "YUYV"},
    {"Y8", fourcc("Y8"), fourcc("GREY"), L::Grey8, 1, 8, 1, S::Rows, true, "Y"},
    {"Y16", fourcc("Y16"), fourcc("Y16"), L::Grey16, 1, 16, 2, S::Rows, false, "Y"},
    {"H264", fourcc("H264"), fourcc("H264"), L::Compressed, 0, 0, 1, S::Bytes, false, ""},
    {"NV12", fourcc("NV12"), fourcc("NV12"), L::SemiPlanar420, 2, 12, 1, S::Rows420, false, "YUV"},
    {"I420", fourcc("I420"), fourcc("YU12"), L::Planar420, 3, 12, 1, S::Rows420, false, "YUV"},
    // The same bytes as I420 under the other name media subtypes use; V4L2
    // knows them as I420 only.
    {"IYUV", fourcc("IYUV"), 0, L::Planar420, 3, 12, 1, S::Rows420, false, "YUV"},
    {"YV12", fourcc("YV12"), fourcc("YV12"), L::Planar420, 3, 12, 1, S::Rows420, false, "YVU"},
    {"AYUV", fourcc("AYUV"), fourcc("AYUV"), L::Packed444A, 1, 32, 1, S::Rows, false, "VUYA"},
    {"HEVC", fourcc("HEVC"), fourcc("HEVC"), L::Compressed, 0, 0, 1, S::Bytes, false, ""},
    // What readFrame(convert=...) hands over. V4L2's RGB3 and BGR3 cameras
    // keep their own codes (code 0 here), so their listing is as before.
    {"RGB", fourcc("RGB"), 0, L::Packed888, 1, 24, 1, S::Rows, false, "RGB"},
    {"BGR", fourcc("BGR"), 0, L::Packed888, 1, 24, 1, S::Rows, false, "BGR"},
};
// clang-format on
}  // namespace pixel_format_columns
inline constexpr const auto& kPixelFormats = pixel_format_columns::kRows;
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

// The row of a V4L2 pixel-format code, or null.
constexpr const PixelFormatInfo* pixelFormatByV4l2(uint32_t code) {
  if (code == 0) return nullptr;
  for (const PixelFormatInfo& row : kPixelFormats) {
    if (row.v4l2 == code) return &row;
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
