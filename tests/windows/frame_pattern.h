// The bytes of the test cameras' frames, as the virtual media source makes
// them and as the AVI files are written: frame `number` holds its number in
// its first bytes, then platform::virtualFrameByte(number, i) at byte i, so
// that a frame read back tells which one it is and can be compared whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/windows/virtual_media_source.h"

namespace lumora::test {

// Where a frame writes its own number.
constexpr size_t kFrameNumberBytes = sizeof(uint32_t);

// Frame `number`, `size` bytes long (at least kFrameNumberBytes).
inline std::vector<uint8_t> patternFrame(uint32_t number, size_t size) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = platform::virtualFrameByte(number, i);
  std::memcpy(frame.data(), &number, kFrameNumberBytes);
  return frame;
}

}  // namespace lumora::test
