/*
 * Forwards device enumeration to the lister held in one process-wide atomic pointer, loaded once
 * per call so that the test and the call see the same lister.
 */
#include "platform/windows/device_sources.h"

#include <atomic>

namespace lumora::platform {
namespace {

std::atomic<DeviceSourceLister> testingLister{nullptr};

}  // namespace

void setDeviceSourcesForTesting(DeviceSourceLister lister) {
  testingLister.store(lister);
}

HRESULT enumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
  if (DeviceSourceLister lister = testingLister.load()) return lister(attributes, sources, count);
  return (MFEnumDeviceSources)(attributes, sources, count);
}

}  // namespace lumora::platform
