// The list of devices that both enumerations show: the devices of every
// provider of the registered table, in its order. Tests may put their own
// providers in place; that setting is kept in immortal storage because
// enumeration may still run while the process tears down.
#include <memory>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "platform/system/immortal.h"

namespace lumora::platform {
namespace {

struct TestingProviders {
  Mutex mutex;
  std::vector<std::shared_ptr<Provider>> providers GUARDED_BY(mutex);
};

TestingProviders& testingProviders() {
  static Immortal<TestingProviders> providers;
  return providers.get();
}

void append(std::vector<DeviceEntry>& all, std::vector<DeviceEntry> more) {
  for (auto& entry : more) all.push_back(std::move(entry));
}

}  // namespace

std::vector<DeviceEntry> listAllDevices() {
  std::vector<std::shared_ptr<Provider>> replaced;
  {
    TestingProviders& testing = testingProviders();
    MutexLock lock(testing.mutex);
    replaced = testing.providers;
  }
  std::vector<DeviceEntry> all;
  if (!replaced.empty()) {
    // Listing runs outside the lock: a provider may take its time.
    for (const auto& provider : replaced) append(all, provider->listDevices());
    return all;
  }
  return listDevicesOf(kProviderFactories, kProviderCount);
}

void refreshProviders() {
  for (const ProviderFactory& factory : kProviderFactories) factory.make()->refresh();
}

std::vector<DeviceEntry> listDevicesOf(const ProviderFactory* factories, size_t count) {
  std::vector<DeviceEntry> all;
  for (size_t i = 0; i < count; ++i) append(all, factories[i].make()->listDevices());
  return all;
}

void setProvidersForTesting(std::vector<std::shared_ptr<Provider>> providers) {
  TestingProviders& testing = testingProviders();
  MutexLock lock(testing.mutex);
  testing.providers = std::move(providers);
}

}  // namespace lumora::platform
