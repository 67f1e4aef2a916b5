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
  // The device's serial number ("serial" in sysfs); empty when it has none.
  std::string serial;
  // The USB device's name in sysfs, its bus and port chain: "1-2.3".
  std::string port;
};

struct VideoNode {
  std::string name;     // "video0"
  std::string devNode;  // "/dev/video0"
  // The node's position among its device's nodes ("index" in sysfs): stable
  // across replug, unlike the node number.
  uint32_t index = 0;
  std::optional<UsbIdentity> usb;
  // The links udev made to the node under `devDir`/v4l/by-id and by-path,
  // sorted; none where udev runs no rules for video nodes.
  std::vector<std::string> byId;
  std::vector<std::string> byPath;
};

// The videoN entries of `classDir` (normally /sys/class/video4linux), by node
// number, with their device files and udev's links under `devDir`.
std::vector<VideoNode> scanVideoNodes(const std::string& classDir, const std::string& devDir);

// The "DevicePath": unique per node up to its first '{', built from what the
// system reports so that it survives a replug into the same port.
//   USB:   \\?\USB#VID_046D&PID_0825&MI_00#0000:00:14.0-1&0#{...}\global
//   other: \\?\platform#vivid-000#video0#{...}\global
std::string devicePathFor(const VideoNode& node, const std::string& busInfo);

}  // namespace lumora::platform::v4l2
