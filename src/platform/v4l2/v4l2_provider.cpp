// Real cameras: every video capture node the kernel offers, listed afresh on
// each call in node order. Nodes that cannot be opened (no permission: see the
// `video` group) or that do not capture video are not listed.
#include "platform/v4l2/v4l2_provider.h"

#include <utility>

#include "platform/provider/device_names.h"
#include "platform/provider/registered_providers.h"
#include "platform/provider/utf8.h"
#include "platform/v4l2/v4l2_device.h"
#include "platform/v4l2/v4l2_discovery.h"
#include "platform/v4l2/v4l2_io.h"
#include "platform/v4l2/v4l2_node.h"

namespace lumora::platform {
namespace v4l2 {
namespace {

constexpr const char* kSysfsClassDir = "/sys/class/video4linux";
constexpr const char* kDevDir = "/dev";

class V4l2Provider final : public Provider {
 public:
  V4l2Provider(std::string classDir, std::string devDir)
      : classDir_(std::move(classDir)), devDir_(std::move(devDir)) {}

  // Nothing is cached between calls. A node that fails a step is skipped on its own, so one
  // unusable device does not spoil the listing.
  std::vector<DeviceEntry> listDevices() override {
    std::vector<DeviceEntry> entries;
    for (const VideoNode& node : scanVideoNodes(classDir_, devDir_)) {
      // Declared outside the inner block because the entry still needs the answers after the
      // descriptor is closed.
      NodeCapabilities caps;
      {
        // Open only for the query: the block's end closes it, so a listing keeps no device open.
        const UniqueFd fd = openNode(node.devNode);
        if (!fd.valid() || FAILED(queryNode(fd.get(), &caps)) || !caps.videoCapture) continue;
      }
      const std::string path = devicePathFor(node, caps.busInfo);
      DeviceEntry entry;
      entry.friendlyName = widenUtf8(caps.card);
      entry.devicePath = widenUtf8(path);
      // Built from the path just made, so the two names of an entry always agree.
      entry.symbolicLink = widenUtf8(symbolicLinkFor(path));
      entry.identity.node = node.devNode;
      entry.identity.byId = node.byId;
      entry.identity.byPath = node.byPath;
      // A node without USB details keeps the identity's default serial and port.
      if (node.usb) {
        entry.identity.serial = node.usb->serial;
        entry.identity.port = node.usb->port;
      }
      // The names are captured by value, since `node` and `caps` are gone after this iteration
      // while the entry lives on. The device is opened again from its node name, only when the
      // entry is used.
      entry.open = [devNode = node.devNode,
                    busInfo = caps.busInfo](std::unique_ptr<CaptureDevice>& device) {
        return V4l2Device::open(devNode, busInfo, device);
      };
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  const std::string classDir_;
  const std::string devDir_;
};

}  // namespace

std::unique_ptr<Provider> makeProviderAt(std::string classDir, std::string devDir) {
  return std::make_unique<V4l2Provider>(std::move(classDir), std::move(devDir));
}

}  // namespace v4l2

std::unique_ptr<Provider> makeV4l2Provider() {
  return v4l2::makeProviderAt(v4l2::kSysfsClassDir, v4l2::kDevDir);
}

}  // namespace lumora::platform
