// Lists the video input devices of the platform's system device enumerator,
// gives each a zero-based index in the platform's order, and describes the
// device at an index in a DeviceInfo record.
//
// Created and used on the caller's thread (the interpreter's); the owner keeps
// it by value. Every operation lists the devices afresh, so nothing is cached
// between calls and the object holds no platform reference.
#pragma once

#include <cstdint>

#include "common/device_info.h"

// Number of devices a scan can tell apart: one bit of devNodeMask each.
constexpr uint32_t kMaxDevNodes = 32;
// Bit positions getDevNodeNumber looks at when it turns an index into a bit.
constexpr uint32_t kDevNodeNumberBits = 16;

// Device count of a scan: the set bits of its mask.
uint32_t countDevNodes(uint32_t devNodeMask);

class DeviceEnumerator {
 public:
  // Bit k set: the k-th counted device (k modulo 32) was seen by the last
  // scan. Starts with every bit set; every operation scans before reading it.
  uint32_t devNodeMask = ~uint32_t{0};

  // Counts the devices whose "DevicePath" is readable into devNodeMask.
  // False when the platform enumerator or the category cannot be opened, or
  // a property bag cannot be bound; the mask keeps what was counted so far.
  bool scanDevNodes();

  // Scans; true when a device was counted and `deviceIndex` is below the count.
  bool isValidIndex(uint32_t deviceIndex);

  // On entry a device index, on return its bit position in devNodeMask;
  // unchanged when no such bit lies among the 16 lowest.
  void getDevNodeNumber(uint32_t* cDeviceNum) const;

  // Scans, then walks the devices again and fills `info` for the device at
  // `deviceIndex`. True when that walk reached its end, even if the device's
  // "FriendlyName" could not be read (then `info` is left as it was). Never
  // writes `spare`; every written field is a terminated text within its width.
  bool getDeviceInfo(uint32_t deviceIndex, DeviceInfo* info);
};
