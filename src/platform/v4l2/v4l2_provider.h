// The V4L2 provider over a given sysfs class directory and device directory,
// for tests that build their own tree. makeV4l2Provider() uses the system's.
#pragma once

#include <memory>
#include <string>

#include "platform/provider/provider.h"

namespace lumora::platform::v4l2 {

std::unique_ptr<Provider> makeProviderAt(std::string classDir, std::string devDir);

}  // namespace lumora::platform::v4l2
