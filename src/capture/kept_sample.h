// A sample the engine keeps without copying it: the platform's media buffer,
// locked, with the frame's description. The device's buffer stays lent (a
// V4L2 buffer stays dequeued) until the sample goes, so the frame is copied
// once, when it is handed over, straight from the device's memory.
//
// Made on the reader's worker, moved under Devices::mtx, copied from and let
// go of on whichever thread took it. Letting go gives the buffer back to the
// device, which takes the device's own locks: never done under mtx.
#pragma once

#include <cstdint>
#include <utility>

#include "capture/frame_pool.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

class KeptSample {
 public:
  KeptSample() = default;
  // Takes over one Lock of `buffer`, which yielded `data` and `length`.
  KeptSample(ComPtr<IMFMediaBuffer> buffer, const BYTE* data, DWORD length)
      : buffer_(std::move(buffer)), data_(data), length_(length) {}
  KeptSample(KeptSample&& other) noexcept
      : buffer_(std::move(other.buffer_)),
        data_(std::exchange(other.data_, nullptr)),
        length_(std::exchange(other.length_, 0)),
        description_(other.description_) {}
  KeptSample& operator=(KeptSample&& other) noexcept {
    if (this != &other) {
      release();
      buffer_ = std::move(other.buffer_);
      data_ = std::exchange(other.data_, nullptr);
      length_ = std::exchange(other.length_, 0);
      description_ = other.description_;
    }
    return *this;
  }
  KeptSample(const KeptSample&) = delete;
  KeptSample& operator=(const KeptSample&) = delete;
  ~KeptSample() { release(); }

  explicit operator bool() const { return static_cast<bool>(buffer_); }
  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  const FrameDescription& description() const { return description_; }
  void describe(const FrameDescription& description) { description_ = description; }

  // Unlocks the buffer and lets go of it: the device may reuse its memory.
  void release() {
    if (!buffer_) return;
    buffer_->Unlock();
    buffer_.reset();
    data_ = nullptr;
    length_ = 0;
  }
  // In a fork()ed child: forgets the buffer without touching it, since giving
  // it back would reach the parent's device and its locks.
  void abandon() {
    buffer_.detach();
    data_ = nullptr;
    length_ = 0;
  }

 private:
  ComPtr<IMFMediaBuffer> buffer_;
  const BYTE* data_ = nullptr;
  DWORD length_ = 0;
  FrameDescription description_;
};

// A frame taken from the engine at hand-over: either a pool block already
// filled (shared, no copy needed) or a kept sample still to be copied. The
// bytes stay valid while it lives. Held by the taking thread alone.
class TakenFrame {
 public:
  TakenFrame() = default;
  explicit TakenFrame(FrameRef block) : block_(std::move(block)) {}
  explicit TakenFrame(KeptSample sample) : sample_(std::move(sample)) {}

  explicit operator bool() const { return block_ || sample_; }
  const uint8_t* data() const { return block_ ? block_->data() : sample_.data(); }
  uint32_t length() const { return block_ ? block_->size() : sample_.length(); }
  const FrameDescription& description() const {
    return block_ ? block_->description() : sample_.description();
  }
  // The pool block, when the frame is one already.
  const FrameRef& block() const { return block_; }

 private:
  FrameRef block_;
  KeptSample sample_;
};
