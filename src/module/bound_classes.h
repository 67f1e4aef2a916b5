// The native objects behind the lumora classes. They hold nothing the methods
// use: the camera state is module-level (ops/), so every Cam drives the same
// camera. Created and destroyed by Python on the interpreter thread.
#pragma once

#include <cstdint>

namespace lumora::module {

struct DeviceManager {
  // All bits set: the starting device mask of an enumerator. Kept for the
  // object's layout only; the listing methods use enumerators of their own.
  int32_t devNodeMask = -1;
  int32_t reserved = 0;
};

struct Cam {};

}  // namespace lumora::module
