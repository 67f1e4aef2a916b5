// Stand-in until the V4L2 provider lands: no real cameras. The V4L2 provider
// replaces this file.
#include "platform/provider.h"

namespace lumora::platform {
namespace {

class NoDevices final : public Provider {
 public:
  std::vector<DeviceEntry> listDevices() override { return {}; }
};

}  // namespace

std::unique_ptr<Provider> makeV4l2Provider() {
  return std::make_unique<NoDevices>();
}

}  // namespace lumora::platform
