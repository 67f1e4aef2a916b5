/*
 * Renders each slot's picture once up front, then serves frames by rewriting only the stamp of a
 * slot nobody holds. stampFree takes a slot and release returns it; in between, the ring leaves
 * its bytes untouched.
 */
#include "platform/virtual/frame_ring.h"

#include <cstring>

#include "platform/virtual/pattern.h"

namespace lumora::platform::vcam {

FrameRing::FrameRing(const VideoFormat& format) : format_(format) {
  std::array<RenderedFrame, kSlots> rendered;
  uint32_t capacity = 0;
  for (uint32_t s = 0; s < kSlots; ++s) {
    rendered[s] = renderSlot(format, s);
    const auto bytes = static_cast<uint32_t>(rendered[s].bytes.size());
    // One capacity serves all slots, sized by the longest frame, since compressed lengths differ
    // from slot to slot.
    if (bytes + kCapacitySlackBytes > capacity) capacity = bytes + kCapacitySlackBytes;
  }
  for (uint32_t s = 0; s < kSlots; ++s) {
    Slot& slot = slots_[s];
    slot.length = static_cast<uint32_t>(rendered[s].bytes.size());
    slot.capacity = capacity;
    // Zeroed: the slack past the frame reads as zero bytes.
    slot.bytes = std::make_unique<uint8_t[]>(capacity);
    std::memcpy(slot.bytes.get(), rendered[s].bytes.data(), slot.length);
    slot.checksum = rendered[s].checksum;
  }
}

bool FrameRing::hasFreeSlot() const {
  for (const Slot& slot : slots_) {
    if (!slot.leased) return true;
  }
  return false;
}

std::optional<uint32_t> FrameRing::stampFree(uint64_t counter) {
  // Frame 6 tries slot 2 first, then 3, 0 and 1, so a held slot is skipped, not overwritten.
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
