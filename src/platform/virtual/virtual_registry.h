// The registry of plugged virtual cameras, as the rest of the folder sees
// it: virtual_provider.cpp keeps it. Any thread.
#pragma once

namespace lumora::platform {

// Reads the virtual-camera description again and, when it changed, adopts
// it (plugging, unplugging, arming its faults) without listing anything:
// the provider's refresh(), and what a streaming device runs when its
// description file changes.
void refreshVirtualCameras();

}  // namespace lumora::platform
