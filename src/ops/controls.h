// What the module layer sees of the camera controls: the control table
// (one row per control) and the outcome of the added read and write. Plain
// values; any thread.
#pragma once

#include "discovery/uvc_properties.h"
#include "platform/enumeration/control_table.h"

namespace lumora::ops {

using ControlRow = platform::ControlRow;
using ControlSet = platform::ControlSet;
using ControlUnit = platform::ControlUnit;
using ModeSwitch = platform::ModeSwitch;
using platform::findControl;
using platform::kControlTable;

}  // namespace lumora::ops
