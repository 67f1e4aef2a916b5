// Cam.getUVCControl and Cam.setUVCControl: one control access each. Neither
// checks for an open camera; that shows in the outcome of the access. Then
// the added Cam.getControl and Cam.setControl.
#include "common/trace.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "ops/operations_lock.h"

namespace lumora::ops {

Result getUVCControl(uint32_t controlId, UVCProp& prop) {
  OperationScope operation;
  const Result code = moduleState().controls.getUVCProperty(controlId, prop);
  consoleTrace(" before result == Result::Ok/n");
  consoleTrace("result value: ");
  printResultName(code);
  if (code == Ok) consoleTrace("Inside A GetUVCresult == Result::Ok/n");
  return code;
}

Result setUVCControl(uint32_t controlId, int32_t value, bool modeSwitch) {
  OperationScope operation;
  return moduleState().controls.setUVCProperty(controlId, value, modeSwitch);
}

ControlOutcome getControl(uint32_t controlId) {
  OperationScope operation;
  return moduleState().controls.readControl(controlId);
}

ControlOutcome setControl(uint32_t controlId, std::optional<long> value,
                          std::optional<bool> automatic) {
  OperationScope operation;
  return moduleState().controls.writeControl(controlId, value, automatic);
}

}  // namespace lumora::ops
