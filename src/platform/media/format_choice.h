// Picks the native type that a requested media type names. Pure function,
// any thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/provider/provider.h"

namespace lumora::platform {

struct FormatRequest {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Numerator and denominator when the request names a frame rate.
  std::optional<std::pair<uint32_t, uint32_t>> rate;
};

// The first native type with the requested subtype, size and (if named) rate.
// Without a named rate, a type at `current`'s rate is preferred, so a size
// change keeps the camera's rate where it can. A named rate no type has is
// met by a type of that subtype and size whose rate is unknown (the driver
// lists none for it), so that a mode read back from the camera can always be
// asked for again. MF_E_INVALIDMEDIATYPE when none matches.
HRESULT chooseNativeFormat(const std::vector<VideoFormat>& natives, const FormatRequest& request,
                           const std::optional<VideoFormat>& current, VideoFormat* chosen);

}  // namespace lumora::platform
