// The native objects behind the lumora classes. They hold nothing the methods
// use: the camera state is module-level (ops/), so every Cam drives the same
// camera. Created and destroyed by Python on interpreter threads.
#pragma once

#include <cstdint>

#include "ops/frames.h"

namespace lumora::module {

struct DeviceManager {
  // All bits set: the starting device mask of an enumerator. Kept for the
  // object's layout only; the listing methods use enumerators of their own.
  int32_t devNodeMask = -1;
  int32_t reserved = 0;
};

struct Cam {};

// Cam.Frame: holds one reference to a filled frame block.
struct Frame {
  FrameRef block;  // never empty
};

}  // namespace lumora::module
