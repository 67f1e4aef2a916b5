#include "platform/virtual/pattern.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "convert/jpeg_encode.h"
#include "convert/pixel_convert.h"
#include "platform/virtual/pixel_format.h"

namespace lumora::platform::vcam {
namespace {

constexpr size_t kSlotOffset = 4;
constexpr size_t kCounterOffset = 8;
constexpr size_t kLengthOffset = 16;
constexpr size_t kReservedOffset = 20;
constexpr size_t kChecksumOffset = 24;

// A JPEG frame: SOI, the header's comment segment head, ... the trailer's
// comment segment head, the trailer, EOI (see pattern.h).
constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kComment = 0xFE;
constexpr size_t kMarkerBytes = 2;
constexpr size_t kSegmentHeadBytes = 4;  // marker and length
constexpr size_t kJpegHeaderOffset = kMarkerBytes + kSegmentHeadBytes;
constexpr size_t kJpegTail = kSegmentHeadBytes + kTrailerBytes + kMarkerBytes;
// What a webcam's MJPG typically looks like: 4:2:2 at a quality that keeps
// the bars' edges clean.
constexpr int kJpegQuality = 85;

// Where a frame's stamp lies: the header's offset, the trailer's, and the
// end of the body (the body runs from the header's end).
struct Placement {
  size_t header;
  size_t trailer;
  size_t bodyEnd;
};

bool isJpegFrame(const uint8_t* data, size_t length) {
  return length >= kJpegHeaderOffset + kHeaderBytes + kJpegTail && data[0] == kMarker &&
         data[1] == kStartOfImage && data[2] == kMarker && data[3] == kComment;
}

Placement placementOf(const uint8_t* data, size_t length) {
  if (isJpegFrame(data, length)) {
    return Placement{kJpegHeaderOffset, length - kMarkerBytes - kTrailerBytes, length - kJpegTail};
  }
  return Placement{0, length - kTrailerBytes, length - kTrailerBytes};
}

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

template <typename T>
void put(uint8_t* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T get(const uint8_t* at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(at[i]) << (8 * i);
  return value;
}

// 75% colour bars in BT.601 studio range, the usual camera test picture.
constexpr std::array<Yuv, 8> kBars{{
    {180, 128, 128},  // white
    {162, 44, 142},   // yellow
    {131, 156, 44},   // cyan
    {112, 72, 58},    // green
    {84, 184, 198},   // magenta
    {65, 100, 212},   // red
    {35, 212, 114},   // blue
    {16, 128, 128},   // black
}};
constexpr Yuv kBoxColour{235, 128, 128};
constexpr uint8_t kOpaque = 0xFF;
// The box is an eighth of the picture high and moves by one box width per
// slot, so every slot's picture differs from the others.
constexpr uint32_t kBoxFraction = 8;

struct Box {
  uint64_t x, y, side;
};

Box boxOf(const VideoFormat& f, uint32_t slot) {
  const uint64_t side = f.height / kBoxFraction + 1;
  return Box{(slot * side) % (f.width + 1), f.height / 2, side};
}

// One slot's picture: the scene (bars and the slot's box) as the look shows
// it. The look is applied to the nine colours once, not to every pixel.
class Scene {
 public:
  Scene(const VideoFormat& f, uint32_t slot, const PictureLook& look)
      : width_(f.width), height_(f.height), box_(boxOf(f, slot)), zoom_(look.zoom) {
    for (size_t i = 0; i < kBars.size(); ++i) bars_[i] = applyLook(kBars[i], look);
    boxColour_ = applyLook(kBoxColour, look);
  }

  // Whether picture row `y` crosses the box.
  bool boxedRow(uint64_t y) const { return inBoxRows(sceneCoordinate(y, height_, zoom_)); }

  // Colour of picture pixel (x, y).
  Yuv at(uint64_t x, uint64_t y) const {
    const uint64_t sx = sceneCoordinate(std::min<uint64_t>(x, width_ - 1), width_, zoom_);
    if (sx >= box_.x && sx < box_.x + box_.side && boxedRow(y)) return boxColour_;
    return bars_[sx * bars_.size() / width_];
  }

 private:
  bool inBoxRows(uint64_t sy) const { return sy >= box_.y && sy < box_.y + box_.side; }

  uint64_t width_, height_;
  Box box_;
  int32_t zoom_;
  std::array<Yuv, kBars.size()> bars_{};
  Yuv boxColour_{};
};

// Fills a plane of `rows` rows of `rowBytes` each, row r showing picture row
// r * `yScale`. Rows either cross the box or do not, and rows of one kind are
// identical: each kind is rendered once (`renderRow(out, y)`) and copied.
template <typename RenderRow>
uint8_t* fillPlane(uint8_t* out, uint64_t rowBytes, uint64_t rows, const Scene& scene,
                   uint64_t yScale, RenderRow renderRow) {
  const uint8_t* plain = nullptr;
  const uint8_t* boxed = nullptr;
  for (uint64_t r = 0; r < rows; ++r) {
    uint8_t* row = out + r * rowBytes;
    const uint8_t*& model = scene.boxedRow(r * yScale) ? boxed : plain;
    if (model != nullptr) {
      std::memcpy(row, model, rowBytes);
    } else {
      renderRow(row, r * yScale);
      model = row;
    }
  }
  return out + rows * rowBytes;
}

void renderPacked422(const VideoFormat& f, const Scene& scene, uint8_t* out) {
  // Byte order of one two-pixel group, as its row of the table names it
  // ("UYVY": U, the first pixel's luma, V, the second's).
  enum Part { Y0, U, Y1, V };
  std::array<Part, 4> order{};
  const char* named = pixelFormatBySubtype(f.fourcc)->order;
  bool secondLuma = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const char c = named[i];
    order[i] = c == 'U' ? U : c == 'V' ? V : std::exchange(secondLuma, true) ? Y1 : Y0;
  }
  const uint64_t rowBytes = uint64_t{f.width} * 2;
  fillPlane(out, rowBytes, f.height, scene, 1, [&](uint8_t* row, uint64_t y) {
    for (uint64_t i = 0; i < rowBytes; ++i) {
      const Part part = order[i % 4];
      const Yuv c = scene.at((i / 4) * 2 + (part == Y1 ? 1 : 0), y);
      row[i] = part == U ? c.u : part == V ? c.v : c.y;
    }
  });
}

void renderPlanar420(const VideoFormat& f, const Scene& scene, uint8_t* out) {
  const uint64_t chromaWidth = (f.width + 1) / 2;
  const uint64_t chromaRows = (f.height + 1) / 2;
  constexpr uint64_t kSubsampling = 2;
  out = fillPlane(out, f.width, f.height, scene, 1, [&](uint8_t* row, uint64_t y) {
    for (uint64_t x = 0; x < f.width; ++x) row[x] = scene.at(x, y).y;
  });
  // The chroma's order from the row of the table: "YUV", or "YVU" (YV12).
  const std::string_view named = pixelFormatBySubtype(f.fourcc)->order;
  const bool vFirst = named.find('V') < named.find('U');
  if (layoutOf(f.fourcc) == Layout::SemiPlanar420) {
    fillPlane(out, chromaWidth * 2, chromaRows, scene, kSubsampling, [&](uint8_t* row, uint64_t y) {
      for (uint64_t cx = 0; cx < chromaWidth; ++cx) {
        const Yuv c = scene.at(cx * kSubsampling, y);
        row[2 * cx] = vFirst ? c.v : c.u;
        row[2 * cx + 1] = vFirst ? c.u : c.v;
      }
    });
    return;
  }
  for (const bool isU : {!vFirst, vFirst}) {
    out =
        fillPlane(out, chromaWidth, chromaRows, scene, kSubsampling, [&](uint8_t* row, uint64_t y) {
          for (uint64_t cx = 0; cx < chromaWidth; ++cx) {
            const Yuv c = scene.at(cx * kSubsampling, y);
            row[cx] = isU ? c.u : c.v;
          }
        });
  }
}

// Compressed formats get incompressible-looking bytes (xorshift64 with its
// usual shifts 13, 7, 17), different per slot; they are not a decodable
// stream.
void renderCompressed(uint32_t slot, uint8_t* out, size_t length) {
  uint64_t state = kFnvOffsetBasis ^ (uint64_t{slot} + 1) * kFnvPrime;
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<uint8_t>(state);
  }
  if (length != 0) out[0] = 0;  // never the start of a JPEG
}

void appendSegmentHead(std::vector<uint8_t>& out, uint8_t marker, size_t payload) {
  const size_t length = payload + 2;  // a segment's length counts itself
  out.insert(out.end(), {kMarker, marker, static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length & 0xFF)});
}

// The slot's picture as YUY2 (grey for an odd width, which 4:2:2 cannot
// hold), for the formats whose frames are made from it.
struct YuvPicture {
  std::vector<uint8_t> bytes;
  convert::Source source;
};
YuvPicture renderYuvPicture(const VideoFormat& f, uint32_t slot, const PictureLook& look) {
  VideoFormat picture = f;
  picture.fourcc = *fourccFromText(f.width % 2 == 0 ? "YUY2" : "Y8");
  YuvPicture out;
  out.bytes.resize(static_cast<size_t>(frameBytes(picture, slot)));
  renderFrame(picture, slot, out.bytes.data(), out.bytes.size(), look);
  out.source = convert::Source{out.bytes.data(), out.bytes.size(), static_cast<int>(f.width),
                               static_cast<int>(f.height), picture.fourcc};
  return out;
}

// RGB and BGR: the pattern converted as a camera's own conversion would.
void renderPacked888(const VideoFormat& f, uint32_t slot, const PictureLook& look, uint8_t* out,
                     size_t length) {
  const YuvPicture picture = renderYuvPicture(f, slot, look);
  const bool rgb = pixelFormatBySubtype(f.fourcc)->order[0] == 'R';
  const convert::ConvertStatus status =
      convert::convertFrame(picture.source, rgb ? convert::Target::kRGB : convert::Target::kBGR, 1,
                            convert::Destination{out, size_t{f.width} * 3, length});
  // The description's sizes are checked when it is read; what is left is
  // memory.
  if (!status) throw std::bad_alloc();
}

// The slot's picture encoded, and wrapped with room for the stamp.
RenderedFrame renderJpegSlot(const VideoFormat& f, uint32_t slot, const PictureLook& look) {
  const YuvPicture picture = renderYuvPicture(f, slot, look);
  std::vector<uint8_t> jpeg;
  const convert::ConvertStatus status = convert::encodeJpeg(
      picture.source, convert::JpegOptions{kJpegQuality, 1, convert::JpegChroma::k422}, &jpeg);
  // The description's sizes are checked when it is read; what is left is
  // memory.
  if (!status || jpeg.size() < 2 * kMarkerBytes) throw std::bad_alloc();
  RenderedFrame frame;
  std::vector<uint8_t>& out = frame.bytes;
  out.reserve(jpeg.size() + kSegmentHeadBytes * 2 + kHeaderBytes + kTrailerBytes);
  out.insert(out.end(), {kMarker, kStartOfImage});
  appendSegmentHead(out, kComment, kHeaderBytes);
  out.resize(out.size() + kHeaderBytes);
  out.insert(out.end(), jpeg.begin() + kMarkerBytes, jpeg.end() - kMarkerBytes);
  appendSegmentHead(out, kComment, kTrailerBytes);
  out.resize(out.size() + kTrailerBytes);
  out.insert(out.end(), {kMarker, kEndOfImage});
  const Placement at = placementOf(out.data(), out.size());
  frame.checksum =
      bodyChecksum(out.data() + at.header + kHeaderBytes, at.bodyEnd - at.header - kHeaderBytes);
  return frame;
}

}  // namespace

uint64_t bodyChecksum(const uint8_t* data, size_t size) {
  uint64_t hash = kFnvOffsetBasis;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
    hash ^= get<uint64_t>(data + i);
    hash *= kFnvPrime;
  }
  for (; i < size; ++i) {
    hash ^= data[i];
    hash *= kFnvPrime;
  }
  return hash;
}

uint64_t renderFrame(const VideoFormat& f, uint32_t slot, uint8_t* frame, size_t length,
                     const PictureLook& look) {
  const Scene scene(f, slot, look);
  switch (layoutOf(f.fourcc)) {
    case Layout::Packed422:
      renderPacked422(f, scene, frame);
      break;
    case Layout::Grey8:
      fillPlane(frame, f.width, f.height, scene, 1, [&](uint8_t* row, uint64_t y) {
        for (uint64_t x = 0; x < f.width; ++x) row[x] = scene.at(x, y).y;
      });
      break;
    case Layout::Grey16:
      fillPlane(frame, uint64_t{f.width} * 2, f.height, scene, 1, [&](uint8_t* row, uint64_t y) {
        for (uint64_t x = 0; x < f.width; ++x) {
          put<uint16_t>(row + 2 * x, static_cast<uint16_t>(scene.at(x, y).y << 8));
        }
      });
      break;
    case Layout::SemiPlanar420:
    case Layout::Planar420:
      renderPlanar420(f, scene, frame);
      break;
    case Layout::Packed444A:
      fillPlane(frame, uint64_t{f.width} * 4, f.height, scene, 1, [&](uint8_t* row, uint64_t y) {
        for (uint64_t x = 0; x < f.width; ++x) {
          const Yuv c = scene.at(x, y);
          row[4 * x] = c.v;
          row[4 * x + 1] = c.u;
          row[4 * x + 2] = c.y;
          row[4 * x + 3] = kOpaque;
        }
      });
      break;
    case Layout::Packed888:
      renderPacked888(f, slot, look, frame, length);
      break;
    case Layout::Compressed:
      renderCompressed(slot, frame, length);
      break;
  }
  return bodyChecksum(frame + kHeaderBytes, length - kMinFrameBytes);
}

RenderedFrame renderSlot(const VideoFormat& f, uint32_t slot, const PictureLook& look) {
  if (f.fourcc == *fourccFromText("MJPG")) return renderJpegSlot(f, slot, look);
  RenderedFrame frame;
  frame.bytes.resize(static_cast<size_t>(frameBytes(f, slot)));
  frame.checksum = renderFrame(f, slot, frame.bytes.data(), frame.bytes.size(), look);
  return frame;
}

bool showsPicture(const VideoFormat& f) {
  return f.fourcc == *fourccFromText("MJPG") || layoutOf(f.fourcc) != Layout::Compressed;
}

double meanLuma(const VideoFormat& f, const PictureLook& look) {
  // Enough samples for every bar at any zoom; few enough to take every frame.
  constexpr uint64_t kSamples = 32;
  if (f.width == 0 || f.height == 0) return 0;
  const Scene scene(f, 0, look);
  uint64_t sum = 0;
  for (uint64_t j = 0; j < kSamples; ++j) {
    for (uint64_t i = 0; i < kSamples; ++i) {
      sum +=
          scene.at((2 * i + 1) * f.width / (2 * kSamples), (2 * j + 1) * f.height / (2 * kSamples))
              .y;
    }
  }
  return static_cast<double>(sum) / (kSamples * kSamples);
}

void stampFrame(uint8_t* frame, size_t length, uint32_t slot, uint64_t counter, uint64_t checksum) {
  const Placement at = placementOf(frame, length);
  uint8_t* header = frame + at.header;
  put<uint32_t>(header, kFrameMagic);
  put<uint32_t>(header + kSlotOffset, slot);
  put<uint64_t>(header + kCounterOffset, counter);
  put<uint32_t>(header + kLengthOffset, static_cast<uint32_t>(length));
  put<uint32_t>(header + kReservedOffset, 0);
  put<uint64_t>(header + kChecksumOffset, checksum);
  put<uint64_t>(frame + at.trailer, counter);
}

bool verifyFrame(const uint8_t* data, size_t size, uint64_t* counter) {
  if (data == nullptr || size < kMinFrameBytes) return false;
  const Placement at = placementOf(data, size);
  const uint8_t* header = data + at.header;
  if (get<uint32_t>(header) != kFrameMagic) return false;
  if (get<uint32_t>(header + kLengthOffset) != size) return false;
  const uint64_t first = get<uint64_t>(header + kCounterOffset);
  if (get<uint64_t>(data + at.trailer) != first) return false;
  if (get<uint64_t>(header + kChecksumOffset) !=
      bodyChecksum(header + kHeaderBytes, at.bodyEnd - at.header - kHeaderBytes)) {
    return false;
  }
  if (counter != nullptr) *counter = first;
  return true;
}

}  // namespace lumora::platform::vcam
