// The virtual cameras' test pattern. Each ring slot's picture is rendered
// once per format; delivering a frame then only stamps a small header and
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
// The stamp overwrites the first and last few pixels of the picture. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/provider/provider.h"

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

// Renders the picture of ring slot `slot` into `frame` (`length` bytes, at
// least kMinFrameBytes) and returns the checksum of its body. O(length).
uint64_t renderFrame(const VideoFormat& format, uint32_t slot, uint8_t* frame, size_t length);

// Writes the header and trailer of a rendered frame. O(1).
void stampFrame(uint8_t* frame, size_t length, uint32_t slot, uint64_t counter, uint64_t checksum);

// True when `data` holds one whole, untorn frame of `size` bytes; its counter
// goes to `counter` when that is not null. O(size).
bool verifyFrame(const uint8_t* data, size_t size, uint64_t* counter);

}  // namespace lumora::platform::vcam
