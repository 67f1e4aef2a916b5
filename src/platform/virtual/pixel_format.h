// The pixel formats a virtual camera can offer (every row of the
// pixel-format table) and the size of one frame in each. Pure functions;
// used on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/pixel_format_table.h"
#include "platform/provider/provider.h"

namespace lumora::platform::vcam {

// How the bytes of a frame are arranged, which decides its size and picture.
using Layout = PixelLayout;

// The FourCC of a known format text ("YUY2", "Y8", "NV12", ...); texts
// shorter than four characters are padded with spaces, as the platform's
// subtypes are. Nothing for a text the table does not know.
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
