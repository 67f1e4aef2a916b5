// Samples that the source reader delivers. Built on a reader's worker and
// owned by their references; usable from any thread. A lent frame stays with
// the device until the last reference to the sample's buffer goes, so the
// engine reads the device's own memory without a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/provider.h"

namespace lumora::platform {

// A sample over a lent frame. With `reportEmpty` its buffer reports a current
// length of 0 (the frame is still held until release).
ComPtr<IMFSample> makeLentSample(std::shared_ptr<CaptureDevice> device,
                                 std::unique_ptr<FrameLease> lease, bool reportEmpty);

// A sample that owns its bytes.
ComPtr<IMFSample> makeOwnedSample(std::vector<uint8_t> bytes);

}  // namespace lumora::platform
