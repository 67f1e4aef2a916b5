// DeviceManager.getDeviceCount and DeviceManager.getDeviceInfo. Both list the
// devices afresh and never touch the camera or the enumerator it opens with.
// DeviceManager.virtualCamerasProblem says why virtual cameras are missing.
#include "discovery/device_enumerator.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

#include "platform/provider/provider.h"

namespace lumora::ops {

std::optional<int> getDeviceCount() {
  OperationScope operation;
  // A new enumerator each call; the scan's own result does not matter, the
  // mask holds what was counted.
  DeviceEnumerator enumerator;
  enumerator.scanDevNodes();
  if (enumerator.devNodeMask == 0) return std::nullopt;
  return static_cast<int>(countDevNodes(enumerator.devNodeMask));
}

std::optional<DeviceInfo> getDeviceInfo(uint32_t deviceIndex) {
  OperationScope operation;
  // Cleared, so fields the enumerator does not write read as empty texts.
  DeviceInfo info = {};
  if (!moduleState().listing.getDeviceInfo(deviceIndex, &info)) return std::nullopt;
  return info;
}

std::optional<std::string> virtualCamerasProblem() {
  OperationScope operation;
  std::string problem = platform::virtualCamerasProblem();
  if (problem.empty()) return std::nullopt;
  return problem;
}

}  // namespace lumora::ops
