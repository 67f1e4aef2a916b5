// A provider that lists whatever entries a test gives it, installed in place
// of every provider for the scope's lifetime, and builders of such entries.
// The scope is created on the test's thread; its entries may be changed
// there between listings (devices()), never while something lists.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/provider/provider.h"

namespace lumora::test {

using platform::DeviceEntry;

class ListedDevices {
 public:
  explicit ListedDevices(std::vector<DeviceEntry> entries = {})
      : provider_(std::make_shared<Provider>()) {
    provider_->entries = std::move(entries);
    platform::setProvidersForTesting({provider_});
  }
  ~ListedDevices() { platform::setProvidersForTesting({}); }
  ListedDevices(const ListedDevices&) = delete;
  ListedDevices& operator=(const ListedDevices&) = delete;

  std::vector<DeviceEntry>& devices() { return provider_->entries; }

 private:
  struct Provider final : platform::Provider {
    std::vector<DeviceEntry> listDevices() override { return entries; }
    std::vector<DeviceEntry> entries;
  };
  std::shared_ptr<Provider> provider_;
};

// An entry whose device path and symbolic link are both `devicePath`.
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

}  // namespace lumora::test
