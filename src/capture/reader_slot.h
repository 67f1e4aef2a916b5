// Holds the engine's current source reader. Written on the interpreter's
// thread; read by the reader's own worker when a sample handler asks for the
// next sample, hence atomic. A reader leaves the slot before it is released,
// and its release joins its worker, so a worker never sees a released reader.
#pragma once

#include <atomic>

#include "platform/com/com_ptr.h"
#include "platform/platform.h"

class ReaderSlot {
 public:
  ReaderSlot() = default;
  ReaderSlot(const ReaderSlot&) = delete;
  ReaderSlot& operator=(const ReaderSlot&) = delete;
  ~ReaderSlot() { reset(); }

  IMFSourceReader* get() const { return reader_.load(std::memory_order_acquire); }
  explicit operator bool() const { return get() != nullptr; }
  IMFSourceReader* operator->() const { return get(); }

  // Empties the slot, then drops its reference.
  void reset() {
    if (IMFSourceReader* old = reader_.exchange(nullptr, std::memory_order_acq_rel)) {
      old->Release();
    }
  }
  // Empties the slot and leaks its reference. For a fork()ed child: the
  // reader's worker exists only in the parent, so releasing it would join a
  // thread the child does not have.
  void abandon() { reader_.store(nullptr, std::memory_order_release); }
  // Empties the slot and hands its reference to the caller (null when empty).
  IMFSourceReader* take() { return reader_.exchange(nullptr, std::memory_order_acq_rel); }
  // Takes over a reference the caller owns. The slot must be empty.
  void adopt(IMFSourceReader* reader) { reader_.store(reader, std::memory_order_release); }

 private:
  std::atomic<IMFSourceReader*> reader_{nullptr};
};
