// The frames of one streaming format: a few slots rendered once, then stamped
// in turn; a free slot is drawn again when the camera's look changed (its
// controls). Created by a VirtualDevice on the interpreter's thread when
// streaming starts, shared with the leases it hands out (so a lease outlives
// a format change or the device). Not locked itself: its owner's camera mutex
// guards every call except the read-only accessors of a leased slot and
// draw(), which touches no ring.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/provider/provider.h"
#include "platform/virtual/picture_look.h"

namespace lumora::platform::vcam {

class FrameRing {
 public:
  // Four slots let a reader hold one frame while the next is stamped and a
  // third is in flight; fewer would stall a paced stream behind a slow
  // consumer, more only costs memory.
  static constexpr uint32_t kSlots = 4;
  // Every slot's capacity exceeds its frame by this much, as a driver's
  // buffers usually exceed theirs: a consumer that reads up to the capacity
  // instead of the length gets zero bytes, not a fault.
  static constexpr uint32_t kCapacitySlackBytes = 4096;

  // A slot's frame drawn apart from the ring, to be installed in it.
  struct Drawing {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    uint32_t capacity = 0;
    uint64_t checksum = 0;
    PictureLook look;
  };

  // Renders every slot as `look` shows it; throws std::bad_alloc when
  // memory runs out.
  explicit FrameRing(const VideoFormat& format, const PictureLook& look = {});
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  const VideoFormat& format() const { return format_; }
  bool hasFreeSlot() const;
  // Stamps frame `counter` into a free slot, preferring slot counter % kSlots,
  // and marks it leased. Nothing when every slot is leased.
  std::optional<uint32_t> stampFree(uint64_t counter);
  void release(uint32_t slot);

  // The slot stampFree would take for `counter`; nothing when every slot is
  // leased.
  std::optional<uint32_t> freeSlot(uint64_t counter) const;
  bool leased(uint32_t slot) const { return slots_[slot].leased; }
  // Whether `slot` shows `look` (formats without a picture show every look).
  bool shows(uint32_t slot, const PictureLook& look) const;
  // Draws slot `slot` of `format` as `look` shows it, with at least
  // `capacity` bytes of room. Any thread, no lock; throws std::bad_alloc.
  static Drawing draw(const VideoFormat& format, uint32_t slot, const PictureLook& look,
                      uint32_t capacity);
  // Puts a drawing of a slot that is not leased in place.
  void install(uint32_t slot, Drawing drawing);

  const uint8_t* data(uint32_t slot) const { return slots_[slot].bytes.get(); }
  uint32_t length(uint32_t slot) const { return slots_[slot].length; }
  uint32_t capacity(uint32_t slot) const { return slots_[slot].capacity; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    uint32_t capacity = 0;
    uint64_t checksum = 0;
    PictureLook look;
    bool leased = false;
  };
  static PictureLook shownLook(const VideoFormat& format, const PictureLook& look);
  VideoFormat format_;
  std::array<Slot, kSlots> slots_;
};

}  // namespace lumora::platform::vcam
