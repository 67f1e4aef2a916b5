// Helpers for the virtual-camera tests: opening a listed camera; with them
// the description scope and builders, and the listener on the debugger
// channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "debug_listener.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "virtual_cameras.h"

namespace lumora::test {

inline std::unique_ptr<platform::CaptureDevice> openListed(size_t index) {
  std::vector<platform::DeviceEntry> entries = platform::makeVirtualProvider()->listDevices();
  std::unique_ptr<platform::CaptureDevice> device;
  if (index < entries.size()) {
    EXPECT_EQ(entries[index].open(device), S_OK);
  }
  return device;
}

}  // namespace lumora::test
