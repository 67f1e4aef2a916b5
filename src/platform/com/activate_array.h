// The activation objects one device enumeration (MFEnumDeviceSources)
// hands out, released together with the array that holds them. Header-only
// and platform-neutral, as ComPtr is: the engine uses it on the real
// platform and on the stand-in alike.
#pragma once

#include "platform/platform.h"

class ActivateArray {
 public:
  ActivateArray() = default;
  ActivateArray(const ActivateArray&) = delete;
  ActivateArray& operator=(const ActivateArray&) = delete;
  ~ActivateArray() {
    for (UINT32 i = 0; i < count; ++i) {
      if (devices[i] != nullptr) devices[i]->Release();
    }
    CoTaskMemFree(devices);
  }
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
};
