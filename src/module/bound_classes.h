// The native objects behind the lumora classes. They hold nothing the methods
// use: the camera state is module-level (ops/), so every Cam drives the same
// camera. Created and destroyed by Python on interpreter threads.
#pragma once

#include <cstdint>
#include <memory>

#include "module/caller_buffer.h"
#include "ops/frames.h"

namespace lumora::module {

struct DeviceManager {
  // All bits set: the starting device mask of an enumerator. Kept for the
  // object's layout only; the listing methods use enumerators of their own.
  int32_t devNodeMask = -1;
  int32_t reserved = 0;
};

struct Cam {};

// Cam.Frame: one frame readFrame handed over, in a pool block it holds a
// reference to, or in the caller's memory (readFrame's `out`), whose export
// it holds. Destroyed with the interpreter lock held, like any Python object.
struct Frame {
  ops::FrameBytes block;                    // a frame in a pool block
  std::shared_ptr<const CallerBuffer> out;  // a frame in the caller's memory
  ops::FrameFacts description;
  uint32_t size = 0;

  const uint8_t* data() const { return block ? block.data() : out->data(); }
};

}  // namespace lumora::module
