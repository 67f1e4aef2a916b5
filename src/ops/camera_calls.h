// The added operations on one camera, without a lock of their own: the
// module's camera runs them under the operations lock, a camera session
// under its own lock (ops/camera_session.h).
#pragma once

#include <cstdint>
#include <optional>

#include "capture/devices.h"
#include "discovery/uvc_properties.h"
#include "ops/operations.h"

namespace lumora::ops {

// The capture engine's outcomes under the names ops/ gives the module.
ReadOutcome readOutcomeOf(Devices::ReadOutcome outcome);
ModeOutcome modeOutcomeOf(Devices::ModeOutcome outcome);

ReadFrameResult readFrameFrom(Devices& camera, uint32_t timeoutMs,
                              const ReadDestination& destination);
NativeModesResult nativeFormatsOf(Devices& camera);
CurrentModeResult currentFormatOf(Devices& camera);
SelectResult selectFormatOf(Devices& camera, uint32_t index);

}  // namespace lumora::ops
