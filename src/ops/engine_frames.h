// ops/'s side of a frame the engine hands over: its description and block
// mapped to what the module sees (frames.h), and the same frame once
// converted. For ops/'s own sources; the module never includes it. Any
// thread.
#pragma once

#include <cstdint>

#include "capture/frame_pool.h"
#include "convert/pixel_convert.h"
#include "ops/frames.h"

namespace lumora::ops {

FrameFacts factsOf(const FrameDescription& description);
// The block's bytes, holding the block for as long as they are held.
FrameBytes bytesOf(FrameRef block);

// A frame's description once converted to `target` at full size: the same
// frame under the converted format.
FrameDescription convertedDescription(const FrameDescription& description, convert::Target target);

}  // namespace lumora::ops
