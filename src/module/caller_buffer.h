// The memory a caller lends readFrame to write a frame into (`out=`): a
// writable, C-contiguous export of their object, such as a numpy array, a
// bytearray or a shared-memory block's memoryview. The export is held until
// the frame that shows the memory goes, so the object can be neither resized
// nor closed underneath it. Made and released on an interpreter thread with
// the interpreter lock held; its plain fields are read without it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ops/frames.h"

namespace lumora::module {

class CallerBuffer {
 public:
  // Raises TypeError when `object` lends no buffer, ValueError when its
  // buffer is read-only, not C-contiguous, or of items the frame's bytes
  // cannot be (only unsigned 8- and 16-bit items are).
  explicit CallerBuffer(pybind11::handle object);
  ~CallerBuffer();
  CallerBuffer(const CallerBuffer&) = delete;
  CallerBuffer& operator=(const CallerBuffer&) = delete;

  uint8_t* data() const { return static_cast<uint8_t*>(view_.buf); }
  size_t bytes() const { return static_cast<size_t>(view_.len); }
  // The shape it has, when a frame must have exactly that shape; none for a
  // flat buffer of bytes, which takes any frame not longer than it.
  std::optional<FrameShape> shape() const {
    return flat_ ? std::nullopt : std::optional<FrameShape>(shape_);
  }
  // "(480, 640, 2) uint8": the shape it has, for messages.
  std::string describe() const;

 private:
  Py_buffer view_{};
  bool flat_ = true;  // one dimension of single bytes
  FrameShape shape_;  // when not flat
};

// "(480, 640, 2) uint8", as numpy writes a shape and item type.
std::string describeShape(const FrameShape& shape);

}  // namespace lumora::module
