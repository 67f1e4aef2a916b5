// The FourCC pixel formats a virtual camera can offer and the size of one
// frame in each. Pure functions; used on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/provider/provider.h"

namespace lumora::platform::vcam {

// How the bytes of a frame are arranged, which decides its size and picture.
enum class Layout {
  Packed422,   // two bytes a pixel, Y and alternating U/V in the format's order
  Grey8,       // one luma byte a pixel
  Grey16,      // one little-endian 16-bit luma word a pixel
  Planar420,   // a luma plane, then chroma at half width and height
  Packed444A,  // four bytes a pixel: V, U, Y, alpha
  Compressed,  // a stream whose frames vary in length
};

// The FourCC of a known format text ("YUY2", "Y8", "NV12", ...); texts
// shorter than four characters are padded with spaces, as the platform's
// subtypes are. Nothing for a text the virtual cameras do not know.
std::optional<uint32_t> fourccFromText(std::string_view text);
// The text of a FourCC without its trailing spaces ("Y8").
std::string textFromFourcc(uint32_t fourcc);
// Every known text, comma-separated, for error messages.
std::string knownFormatTexts();
// Layout of a known FourCC (Compressed for an unknown one).
Layout layoutOf(uint32_t fourcc);

// Bytes of the frame in ring slot `slot` (compressed frames differ in length
// from slot to slot, the others do not). 64-bit: a described size may be
// absurd and is refused by the caller, not wrapped.
uint64_t frameBytes(const VideoFormat& format, uint32_t slot);

}  // namespace lumora::platform::vcam
