// A provider that lists whatever devices a test gives it, for the device
// enumerator's tests. Installed for one test and removed again by the fixture.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/provider/provider.h"

namespace discovery_test {

using lumora::platform::DeviceEntry;

class ListedDevices : public lumora::platform::Provider {
 public:
  std::vector<DeviceEntry> listDevices() override { return devices; }
  std::vector<DeviceEntry> devices;
};

inline DeviceEntry device(std::wstring friendlyName, std::wstring devicePath) {
  DeviceEntry entry;
  entry.friendlyName = std::move(friendlyName);
  entry.devicePath = devicePath;
  entry.symbolicLink = std::move(devicePath);
  return entry;
}

inline DeviceEntry deviceWithoutPath(std::wstring friendlyName) {
  DeviceEntry entry = device(std::move(friendlyName), L"");
  entry.devicePathReadable = false;
  return entry;
}

// A typical USB camera path with the given ids.
inline std::wstring usbPath(const std::wstring& vid, const std::wstring& pid,
                            const std::wstring& serial = L"0001") {
  return L"\\\\?\\usb#vid_" + vid + L"&pid_" + pid + L"&mi_00#" + serial +
         L"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

// Installs a ListedDevices for the test's lifetime.
class ListedDevicesScope {
 public:
  ListedDevicesScope() : provider_(std::make_shared<ListedDevices>()) {
    lumora::platform::setProvidersForTesting({provider_});
  }
  ~ListedDevicesScope() { lumora::platform::setProvidersForTesting({}); }
  ListedDevicesScope(const ListedDevicesScope&) = delete;
  ListedDevicesScope& operator=(const ListedDevicesScope&) = delete;

  std::vector<DeviceEntry>& devices() { return provider_->devices; }

 private:
  std::shared_ptr<ListedDevices> provider_;
};

}  // namespace discovery_test
