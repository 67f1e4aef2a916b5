// Finding video nodes in sysfs and naming them the way both enumerations
// show devices. Pure functions over a sysfs tree (a test passes its own);
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::platform::v4l2 {

struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // The USB interface the node hangs off; -1 when sysfs does not say.
  int interfaceNumber = -1;
};

struct VideoNode {
  std::string name;     // "video0"
  std::string devNode;  // "/dev/video0"
  // The node's position among its device's nodes ("index" in sysfs): stable
  // across replug, unlike the node number.
  uint32_t index = 0;
  std::optional<UsbIdentity> usb;
};

// The videoN entries of `classDir` (normally /sys/class/video4linux), by node
// number, with their device files under `devDir`.
std::vector<VideoNode> scanVideoNodes(const std::string& classDir, const std::string& devDir);

// The "DevicePath": unique per node up to its first '{', built from what the
// system reports so that it survives a replug into the same port.
//   USB:   \\?\USB#VID_046D&PID_0825&MI_00#0000:00:14.0-1&0#{...}\global
//   other: \\?\platform#vivid-000#video0#{...}\global
std::string devicePathFor(const VideoNode& node, const std::string& busInfo);

}  // namespace lumora::platform::v4l2
