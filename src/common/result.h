// The one vocabulary of outcomes: success is Ok (1), every failure negative.
#pragma once

#include <cstdint>

enum Result : int32_t {
  Ok = 1,
  NotInitialized = -1,
  NotDeInitialized = -2,
  InvalidFrameType = -3,
  NoStreaming = -4,
  AlreadyStreaming = -5,
  InvalidNode = -6,
  CameraNotOpened = -7,
  InvalidDeviceIndex = -8,
  NoDeviceConnected = -9,
  NoPropertyValueGet = -10,
  NoPropertyValueSet = -11,
  SysCallFail = -12,
  InvalidValue = -13,
  HidWriteFail = -14,
  HidReadFail = -15,
  UVCOpenFail = -16,
  TimeoutError = -17,
  InvalidBuffer = -18,
  InvalidHidHandle = -19,
  Others = -255,
};

// Writes the code's name and a line feed to standard output, or
// "Unknown value\n" for a value that names no member.
void printResultName(int32_t code);
