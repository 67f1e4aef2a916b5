// What a virtual-camera description says, and the parser that turns its JSON
// text into it. The format is documented in docs/virtual-cameras.md. Pure:
// parsing touches no global state (faults are armed by the provider).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/control_range.h"
#include "platform/provider/provider.h"
#include "platform/system/faults.h"

namespace lumora::platform::vcam {

struct ControlDescription {
  ControlSet set = ControlSet::VideoProcAmp;
  long property = 0;
  ControlRange range{0, 0, 1, 0};  // no capability flags: see autoCapable
  long value = 0;
  bool automatic = false;    // current mode
  bool autoCapable = false;  // may be switched to automatic
};

enum class Pacing {
  FrameRate,  // frames at the current format's rate
  Unpaced,    // a frame as soon as the consumer asks
};

struct CameraDescription {
  std::string friendlyName;  // UTF-8
  bool friendlyNameReadable = true;
  std::string devicePath;  // DevicePath property, as given or built
  bool devicePathReadable = true;
  std::string symbolicLink;  // the same device as the media framework names it
  // Who the camera is beyond its place in the list (see DeviceIdentity).
  DeviceIdentity names;
  std::vector<VideoFormat> formats;
  VideoFormat currentFormat;
  std::vector<ControlDescription> controls;
  Pacing pacing = Pacing::FrameRate;
  // The camera's own JSON, re-serialised: equal identities mean the same
  // camera, so rewriting a description keeps the cameras it did not change.
  std::string identity;
};

struct FaultDescription {
  std::optional<faults::Call> call;                        // set for a call fault
  faults::SampleFault sample = faults::SampleFault::None;  // else a sample fault
  HRESULT result = E_FAIL;
  uint32_t nth = 1;
};

struct Description {
  std::vector<CameraDescription> cameras;
  std::vector<FaultDescription> faults;
};

struct ParseOutcome {
  std::optional<Description> description;
  std::string error;  // set when description is not: where and what
};

ParseOutcome parseDescription(std::string_view text);

}  // namespace lumora::platform::vcam
