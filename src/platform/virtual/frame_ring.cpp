#include "platform/virtual/frame_ring.h"

#include <cstring>

#include "platform/virtual/pattern.h"
#include "platform/virtual/pixel_format.h"

namespace lumora::platform::vcam {

FrameRing::FrameRing(const VideoFormat& format) : format_(format) {
  uint32_t capacity = 0;
  for (uint32_t s = 0; s < kSlots; ++s) {
    const auto bytes = static_cast<uint32_t>(frameBytes(format, s));
    if (bytes + kCapacitySlackBytes > capacity) capacity = bytes + kCapacitySlackBytes;
  }
  for (uint32_t s = 0; s < kSlots; ++s) {
    Slot& slot = slots_[s];
    slot.length = static_cast<uint32_t>(frameBytes(format, s));
    slot.capacity = capacity;
    slot.bytes = std::make_unique<uint8_t[]>(capacity);
    slot.checksum = renderFrame(format, s, slot.bytes.get(), slot.length);
  }
}

bool FrameRing::hasFreeSlot() const {
  for (const Slot& slot : slots_) {
    if (!slot.leased) return true;
  }
  return false;
}

std::optional<uint32_t> FrameRing::stampFree(uint64_t counter) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    const auto s = static_cast<uint32_t>((counter + i) % kSlots);
    Slot& slot = slots_[s];
    if (slot.leased) continue;
    stampFrame(slot.bytes.get(), slot.length, s, counter, slot.checksum);
    slot.leased = true;
    return s;
  }
  return std::nullopt;
}

void FrameRing::release(uint32_t slot) {
  slots_[slot].leased = false;
}

}  // namespace lumora::platform::vcam
