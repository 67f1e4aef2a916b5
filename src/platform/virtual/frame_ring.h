// The frames of one streaming format: a few slots rendered once, then stamped
// in turn. Created by a VirtualDevice on the interpreter's thread when
// streaming starts, shared with the leases it hands out (so a lease outlives
// a format change or the device). Not locked itself: its owner's camera mutex
// guards every call except the read-only accessors of a leased slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/provider/provider.h"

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

  // Renders every slot; throws std::bad_alloc when memory runs out.
  explicit FrameRing(const VideoFormat& format);
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  const VideoFormat& format() const { return format_; }
  bool hasFreeSlot() const;
  // Stamps frame `counter` into a free slot, preferring slot counter % kSlots,
  // and marks it leased. Nothing when every slot is leased.
  std::optional<uint32_t> stampFree(uint64_t counter);
  void release(uint32_t slot);

  const uint8_t* data(uint32_t slot) const { return slots_[slot].bytes.get(); }
  uint32_t length(uint32_t slot) const { return slots_[slot].length; }
  uint32_t capacity(uint32_t slot) const { return slots_[slot].capacity; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    uint32_t capacity = 0;
    uint64_t checksum = 0;
    bool leased = false;
  };
  VideoFormat format_;
  std::array<Slot, kSlots> slots_;
};

}  // namespace lumora::platform::vcam
