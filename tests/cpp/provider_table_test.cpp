// The table providers are registered in: listing goes through it in its
// order, and a provider added by one line of it (here a test's own, beside
// the registered ones) lists its devices after theirs with no other change.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "virtual_cameras.h"

namespace lumora::platform {
namespace {

// A provider with one device that is never opened: all a listing needs.
class ScratchProvider final : public Provider {
 public:
  std::vector<DeviceEntry> listDevices() override {
    DeviceEntry entry;
    entry.friendlyName = L"Scratch Camera";
    entry.devicePath = L"scratch:0";
    entry.symbolicLink = L"scratch:0";
    entry.open = [](std::unique_ptr<CaptureDevice>&) { return E_NOTIMPL; };
    return {entry};
  }
};

std::unique_ptr<Provider> makeScratchProvider() {
  return std::make_unique<ScratchProvider>();
}

// The registered table and one line more.
#define SCRATCH_ROW(folder, factory) ProviderFactory{folder, &factory},
constexpr ProviderFactory kWithScratch[] = {LUMORA_PROVIDERS(SCRATCH_ROW)
                                                SCRATCH_ROW("scratch", makeScratchProvider)};
#undef SCRATCH_ROW

std::vector<std::wstring> names(const std::vector<DeviceEntry>& entries) {
  std::vector<std::wstring> all;
  for (const DeviceEntry& entry : entries) all.push_back(entry.friendlyName);
  return all;
}

TEST(ProviderTable, ListsEveryRegisteredProviderInItsOrder) {
  test::VirtualCameras described(
      test::camerasJson({test::cameraJson("First", test::formatJson("YUY2", 64, 48)),
                         test::cameraJson("Second", test::formatJson("Y8", 64, 48))}));
  const std::vector<std::wstring> all = names(listAllDevices());
  ASSERT_GE(all.size(), 2u);
  // Virtual cameras first, in their description's order; real ones after.
  EXPECT_EQ(all[0], L"First");
  EXPECT_EQ(all[1], L"Second");
  EXPECT_EQ(names(listDevicesOf(kProviderFactories, kProviderCount)), all);
}

TEST(ProviderTable, AProviderAddedByOneLineListsAfterTheOthers) {
  test::VirtualCameras described(test::oneCamera(test::formatJson("YUY2", 64, 48)));
  const std::vector<std::wstring> registered = names(listAllDevices());
  const std::vector<std::wstring> all = names(listDevicesOf(kWithScratch, std::size(kWithScratch)));
  ASSERT_EQ(all.size(), registered.size() + 1);
  EXPECT_EQ(std::vector<std::wstring>(all.begin(), all.end() - 1), registered);
  EXPECT_EQ(all.back(), L"Scratch Camera");
  EXPECT_EQ(all.front(), L"Test Camera");
}

}  // namespace
}  // namespace lumora::platform
