#include "platform/windows/device_sources.h"

#include <atomic>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/windows/provider_devices.h"

namespace lumora::platform {
namespace {

std::atomic<DeviceSourceLister> testingLister{nullptr};

// Our providers' devices first, then the system's, in one array from the
// task allocator holding one reference per element, as the system's list.
HRESULT listWithProviderDevices(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
  if (sources == nullptr || count == nullptr) return E_POINTER;
  *sources = nullptr;
  *count = 0;
  std::vector<ComPtr<IMFActivate>> ours;
  for (const DeviceEntry& entry : listProviderDevices()) {
    ComPtr<IMFActivate> activate;
    if (SUCCEEDED(makeProviderActivate(entry, activate.put()))) ours.push_back(std::move(activate));
  }
  IMFActivate** system = nullptr;
  UINT32 systemCount = 0;
  const HRESULT hr = (MFEnumDeviceSources)(attributes, &system, &systemCount);
  // Where the system cannot list its devices, ours are still there.
  if (FAILED(hr)) {
    if (ours.empty()) return hr;
    system = nullptr;
    systemCount = 0;
  }
  if (ours.empty()) {
    *sources = system;
    *count = systemCount;
    return hr;
  }
  const size_t total = ours.size() + systemCount;
  auto* all = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * total));
  if (all == nullptr) {
    for (UINT32 i = 0; i < systemCount; ++i) system[i]->Release();
    CoTaskMemFree(system);
    return E_OUTOFMEMORY;
  }
  size_t next = 0;
  for (ComPtr<IMFActivate>& activate : ours) all[next++] = activate.detach();
  for (UINT32 i = 0; i < systemCount; ++i) all[next++] = system[i];  // their references move
  CoTaskMemFree(system);
  *sources = all;
  *count = static_cast<UINT32>(total);
  return S_OK;
}

}  // namespace

void setDeviceSourcesForTesting(DeviceSourceLister lister) {
  testingLister.store(lister);
}

HRESULT enumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
  if (DeviceSourceLister lister = testingLister.load()) return lister(attributes, sources, count);
  return listWithProviderDevices(attributes, sources, count);
}

}  // namespace lumora::platform
