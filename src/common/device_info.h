// The fixed-layout description of one video input device. It is copied whole
// into the camera's open operation, so both sides depend on these widths.
#pragma once

struct DeviceInfo {
  char friendlyName[50];
  char vid[5];
  char pid[5];
  char devicePath[500];
  char spare[50];
};
