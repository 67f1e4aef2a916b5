/*
 * Renders each slot of a format once up front, then serves frames by stamping a counter into a
 * slot that is not leased, without rendering again. When the look changes, a caller can find the
 * next slot with freeSlot, test it with shows, build a replacement with draw, which uses no ring
 * state, and install it before stampFree picks that same slot for the same counter. A stamped slot
 * stays leased, and so is passed over, until release.
 */
#include "platform/virtual/frame_ring.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/virtual/pattern.h"

namespace lumora::platform::vcam {

FrameRing::FrameRing(const VideoFormat& format, const PictureLook& look) : format_(format) {
  const PictureLook shown = shownLook(format, look);
  std::array<RenderedFrame, kSlots> rendered;
  uint32_t capacity = 0;
  for (uint32_t s = 0; s < kSlots; ++s) {
    rendered[s] = renderSlot(format, s, shown);
    const auto bytes = static_cast<uint32_t>(rendered[s].bytes.size());
    // The largest frame sets one capacity for all slots, hence the separate second loop: frames of
    // 9000 and 10000 bytes both get 14096.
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
    slot.look = shown;
  }
}

PictureLook FrameRing::shownLook(const VideoFormat& format, const PictureLook& look) {
  // Without a picture, looks collapse to the default one, so changed controls never make such a
  // slot count as outdated.
  return showsPicture(format) ? look : PictureLook{};
}

std::optional<uint32_t> FrameRing::freeSlot(uint64_t counter) const {
  for (uint32_t i = 0; i < kSlots; ++i) {
    // Counter 6 tries slots 2, 3, 0 and 1 in that order.
    const auto s = static_cast<uint32_t>((counter + i) % kSlots);
    if (!slots_[s].leased) return s;
  }
  return std::nullopt;
}

bool FrameRing::shows(uint32_t slot, const PictureLook& look) const {
  return slots_[slot].look == shownLook(format_, look);
}

FrameRing::Drawing FrameRing::draw(const VideoFormat& format, uint32_t slot,
                                   const PictureLook& look, uint32_t capacity) {
  Drawing drawing;
  drawing.look = shownLook(format, look);
  const RenderedFrame rendered = renderSlot(format, slot, drawing.look);
  drawing.length = static_cast<uint32_t>(rendered.bytes.size());
  // A picture may encode longer than the one before it (MJPG).
  drawing.capacity = std::max(capacity, drawing.length + kCapacitySlackBytes);
  // Zeroed: the slack past the frame reads as zero bytes.
  drawing.bytes = std::make_unique<uint8_t[]>(drawing.capacity);
  std::memcpy(drawing.bytes.get(), rendered.bytes.data(), drawing.length);
  drawing.checksum = rendered.checksum;
  return drawing;
}

void FrameRing::install(uint32_t slot, Drawing drawing) {
  Slot& s = slots_[slot];
  // This frees the old buffer, so pointers obtained earlier from data() dangle; the leased flag is
  // left as it was.
  s.bytes = std::move(drawing.bytes);
  s.length = drawing.length;
  s.capacity = drawing.capacity;
  s.checksum = drawing.checksum;
  s.look = drawing.look;
}

bool FrameRing::hasFreeSlot() const {
  for (const Slot& slot : slots_) {
    if (!slot.leased) return true;
  }
  return false;
}

std::optional<uint32_t> FrameRing::stampFree(uint64_t counter) {
  const std::optional<uint32_t> s = freeSlot(counter);
  if (!s) return std::nullopt;
  Slot& slot = slots_[*s];
  stampFrame(slot.bytes.get(), slot.length, *s, counter, slot.checksum);
  slot.leased = true;
  return s;
}

void FrameRing::release(uint32_t slot) {
  slots_[slot].leased = false;
}

}  // namespace lumora::platform::vcam
