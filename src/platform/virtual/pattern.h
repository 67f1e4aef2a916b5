// The virtual cameras' test pattern. Each ring slot's picture is rendered
// once per format and look (what the camera's controls make of it, see
// picture_look.h); delivering a frame then only stamps a small header and
// trailer, so a frame costs O(1) however large it is. The stamp lets a
// consumer check a copied frame cheaply for tearing or mixing:
//
//   offset          bytes  content (little-endian)
//   0               4      magic "LMVF"
//   4               4      ring slot the frame was delivered from
//   8               8      frame counter
//   16              4      frame length in bytes (the whole frame)
//   20              4      zero
//   24              8      checksum of the body (see bodyChecksum)
//   32              n      body: the slot's pre-rendered picture
//   length - 8      8      frame counter again
//
// The stamp overwrites the first and last few pixels of the picture.
//
// MJPG frames are real JPEGs: the slot's picture rendered as YUY2 (grey for
// an odd width) and encoded once by libjpeg-turbo, 4:2:2 as webcams send
// them. Their stamp rides in two comment (COM) segments that every decoder
// skips, the header's right after the start-of-image marker and the
// trailer's right before the end-of-image marker:
//
//   0               2      FF D8 (start of image)
//   2               4      FF FE 00 22 (a comment of 32 bytes)
//   6               32     header, as above
//   38              n      body: the encoded picture's segments
//   length - 14     4      FF FE 00 0A (a comment of 8 bytes)
//   length - 10     8      frame counter again
//   length - 2      2      FF D9 (end of image)
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/provider/provider.h"
#include "platform/virtual/picture_look.h"

namespace lumora::platform::vcam {

constexpr uint32_t kFrameMagic = 0x46564D4C;  // "LMVF" in memory
constexpr size_t kHeaderBytes = 32;
constexpr size_t kTrailerBytes = 8;
// Smallest frame that can carry the stamp.
constexpr size_t kMinFrameBytes = kHeaderBytes + kTrailerBytes;

// FNV-1a 64 taken over little-endian 64-bit words, then over the bytes
// that are left: eight times faster than byte by byte, and still a change
// confined to one word always changes it.
uint64_t bodyChecksum(const uint8_t* data, size_t size);

// Renders the picture of ring slot `slot` as `look` shows it into `frame`
// (`length` bytes, at least kMinFrameBytes) and returns the checksum of its
// body. O(length). Not for MJPG, whose frames renderSlot encodes; compressed
// formats carry no picture, and no look.
uint64_t renderFrame(const VideoFormat& format, uint32_t slot, uint8_t* frame, size_t length,
                     const PictureLook& look = {});

// A slot's frame, ready to stamp: its bytes (their length is the frame's)
// and the checksum of its body.
struct RenderedFrame {
  std::vector<uint8_t> bytes;
  uint64_t checksum = 0;
};
// Renders ring slot `slot`'s frame of any format as `look` shows it; MJPG
// frames are encoded here, so a stream encodes each of its pictures once per
// look. Throws std::bad_alloc when memory runs out.
RenderedFrame renderSlot(const VideoFormat& format, uint32_t slot, const PictureLook& look = {});

// Whether frames of `format` show the pattern (every format but H264 and
// HEVC, whose frames are noise-like bytes), and so a look.
bool showsPicture(const VideoFormat& format);

// The mean luma of the picture `look` makes of the scene, estimated from a
// grid of samples (the stamp and the box's motion aside): what auto exposure
// measures. O(1).
double meanLuma(const VideoFormat& format, const PictureLook& look);

// Writes the header and trailer of a rendered frame (in its comment
// segments for a JPEG). O(1).
void stampFrame(uint8_t* frame, size_t length, uint32_t slot, uint64_t counter, uint64_t checksum);

// True when `data` holds one whole, untorn frame of `size` bytes; its counter
// goes to `counter` when that is not null. O(size).
bool verifyFrame(const uint8_t* data, size_t size, uint64_t* counter);

}  // namespace lumora::platform::vcam
