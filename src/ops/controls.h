// What the module layer sees of the camera controls: the control table
// (one row per control) and the outcome of the added read and write. Plain
// values; any thread.
#pragma once

#include "base/control_table.h"
#include "common/control_outcome.h"

namespace lumora::ops {

using ControlRow = lumora::ControlRow;
using ControlSet = lumora::ControlSet;
using ControlUnit = lumora::ControlUnit;
using ModeSwitch = lumora::ModeSwitch;
using lumora::findControl;
using lumora::kControlTable;

}  // namespace lumora::ops
