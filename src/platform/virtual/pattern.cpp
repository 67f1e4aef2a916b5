#include "platform/virtual/pattern.h"

#include <array>
#include <cstring>

#include "platform/virtual/pixel_format.h"

namespace lumora::platform::vcam {
namespace {

constexpr size_t kSlotOffset = 4;
constexpr size_t kCounterOffset = 8;
constexpr size_t kLengthOffset = 16;
constexpr size_t kReservedOffset = 20;
constexpr size_t kChecksumOffset = 24;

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

struct Yuv {
  uint8_t y, u, v;
};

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
// The box is an eighth of the picture high and moves by one box width per
// slot, so every slot's picture differs from the others.
constexpr uint32_t kBoxFraction = 8;

// Colour of pixel (x, y) in the picture of `slot`.
Yuv colourAt(const VideoFormat& f, uint32_t slot, uint64_t x, uint64_t y) {
  const uint64_t box = f.height / kBoxFraction + 1;
  const uint64_t boxX = (slot * box) % (f.width + 1);
  const uint64_t boxY = f.height / 2;
  if (x >= boxX && x < boxX + box && y >= boxY && y < boxY + box) return kBoxColour;
  return kBars[x * kBars.size() / f.width];
}

void renderPacked422(const VideoFormat& f, uint32_t slot, uint8_t* out, size_t length) {
  // Byte order of one two-pixel group, as positions of Y0, U, Y1, V.
  enum Part { Y0, U, Y1, V };
  std::array<Part, 4> order{U, Y0, V, Y1};  // UYVY
  if (f.fourcc == *fourccFromText("YUY2")) order = {Y0, U, Y1, V};
  if (f.fourcc == *fourccFromText("YVYU")) order = {Y0, V, Y1, U};
  const uint64_t rowBytes = uint64_t{f.width} * 2;
  for (uint64_t i = 0; i < length; ++i) {
    const uint64_t row = i / rowBytes;
    const uint64_t inRow = i % rowBytes;
    const uint64_t group = inRow / 4;
    const Part part = order[inRow % 4];
    const uint64_t x = group * 2 + (part == Y1 ? 1 : 0);
    const Yuv c = colourAt(f, slot, x < f.width ? x : f.width - 1, row);
    out[i] = part == U ? c.u : part == V ? c.v : c.y;
  }
}

void renderPlanar420(const VideoFormat& f, uint32_t slot, uint8_t* out, size_t length) {
  const uint64_t lumaBytes = uint64_t{f.width} * f.height;
  const uint64_t chromaWidth = (f.width + 1) / 2;
  const uint64_t chromaBytes = chromaWidth * ((f.height + 1) / 2);
  const bool interleaved = f.fourcc == *fourccFromText("NV12");
  const bool vFirst = f.fourcc == *fourccFromText("YV12");
  for (uint64_t i = 0; i < length; ++i) {
    if (i < lumaBytes) {
      out[i] = colourAt(f, slot, i % f.width, i / f.width).y;
      continue;
    }
    const uint64_t c = i - lumaBytes;
    uint64_t sample = c;
    bool isU;
    if (interleaved) {
      sample = c / 2;
      isU = c % 2 == 0;
    } else {
      sample = c % chromaBytes;
      isU = (c < chromaBytes) != vFirst;
    }
    const Yuv colour = colourAt(f, slot, (sample % chromaWidth) * 2, (sample / chromaWidth) * 2);
    out[i] = isU ? colour.u : colour.v;
  }
}

// Compressed formats get incompressible-looking bytes (xorshift), different
// per slot; they are not a decodable stream.
void renderCompressed(uint32_t slot, uint8_t* out, size_t length) {
  uint64_t state = kFnvOffsetBasis ^ (uint64_t{slot} + 1) * kFnvPrime;
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<uint8_t>(state);
  }
}

}  // namespace

uint64_t bodyChecksum(const uint8_t* data, size_t size) {
  uint64_t hash = kFnvOffsetBasis;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= kFnvPrime;
  }
  return hash;
}

uint64_t renderFrame(const VideoFormat& f, uint32_t slot, uint8_t* frame, size_t length) {
  const uint64_t pixels = uint64_t{f.width} * f.height;
  switch (layoutOf(f.fourcc)) {
    case Layout::Packed422:
      renderPacked422(f, slot, frame, length);
      break;
    case Layout::Grey8:
      for (uint64_t i = 0; i < length && i < pixels; ++i) {
        frame[i] = colourAt(f, slot, i % f.width, i / f.width).y;
      }
      break;
    case Layout::Grey16:
      for (uint64_t i = 0; i + 1 < length && i / 2 < pixels; i += 2) {
        const uint64_t p = i / 2;
        put<uint16_t>(frame + i,
                      static_cast<uint16_t>(colourAt(f, slot, p % f.width, p / f.width).y << 8));
      }
      break;
    case Layout::Planar420:
      renderPlanar420(f, slot, frame, length);
      break;
    case Layout::Packed444A:
      for (uint64_t i = 0; i + 3 < length; i += 4) {
        const uint64_t p = i / 4;
        const Yuv c = colourAt(f, slot, p % f.width, p / f.width);
        frame[i] = c.v;
        frame[i + 1] = c.u;
        frame[i + 2] = c.y;
        frame[i + 3] = 0xFF;
      }
      break;
    case Layout::Compressed:
      renderCompressed(slot, frame, length);
      break;
  }
  return bodyChecksum(frame + kHeaderBytes, length - kMinFrameBytes);
}

void stampFrame(uint8_t* frame, size_t length, uint32_t slot, uint64_t counter, uint64_t checksum) {
  put<uint32_t>(frame, kFrameMagic);
  put<uint32_t>(frame + kSlotOffset, slot);
  put<uint64_t>(frame + kCounterOffset, counter);
  put<uint32_t>(frame + kLengthOffset, static_cast<uint32_t>(length));
  put<uint32_t>(frame + kReservedOffset, 0);
  put<uint64_t>(frame + kChecksumOffset, checksum);
  put<uint64_t>(frame + length - kTrailerBytes, counter);
}

bool verifyFrame(const uint8_t* data, size_t size, uint64_t* counter) {
  if (data == nullptr || size < kMinFrameBytes) return false;
  if (get<uint32_t>(data) != kFrameMagic) return false;
  if (get<uint32_t>(data + kLengthOffset) != size) return false;
  const uint64_t first = get<uint64_t>(data + kCounterOffset);
  if (get<uint64_t>(data + size - kTrailerBytes) != first) return false;
  if (get<uint64_t>(data + kChecksumOffset) !=
      bodyChecksum(data + kHeaderBytes, size - kMinFrameBytes)) {
    return false;
  }
  if (counter != nullptr) *counter = first;
  return true;
}

}  // namespace lumora::platform::vcam
