// Reference-counted frame blocks and the small pool they come from. The
// engine copies each accepted sample into a block nobody else references;
// a frame handed over shares its block with whoever holds it, and a block
// is written again only after its last outside reference is gone.
//
// The pool is owned by the camera object (created on the interpreter's
// thread); blocks are taken and filled on the reader's worker threads and
// referenced from any thread. A block outlives the pool while references to
// it remain: the pool holds one reference to each block, like any holder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

// Where a frame's capture time comes from.
enum class CaptureTimeSource : uint8_t {
  Arrival,  // the device gave no stamp comparable with the steady clock
  Device,   // the device's own stamp on the steady clock
};

// What a frame is, fixed when the block is filled. Times are seconds on the
// steady clock (monotonic seconds: time.monotonic() on Linux).
struct FrameDescription {
  int32_t width = 0;
  int32_t height = 0;
  GUID subtype = {};
  uint64_t sequence = 0;     // frames of the streaming run before this one
  double timestamp = 0.0;    // arrival in the engine
  double captureTime = 0.0;  // the device's capture time, else the arrival
  CaptureTimeSource captureTimeSource = CaptureTimeSource::Arrival;
};

class FrameBlock {
 public:
  FrameBlock(const FrameBlock&) = delete;
  FrameBlock& operator=(const FrameBlock&) = delete;

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  uint32_t size() const { return size_; }
  const FrameDescription& description() const { return description_; }
  FrameDescription& description() { return description_; }

  // COM-style counting, so that ComPtr holds blocks; const, because readers
  // hold blocks they may not write.
  unsigned long AddRef() const { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  unsigned long Release() const;

 private:
  friend class FramePool;
  FrameBlock() = default;
  ~FrameBlock() = default;

  // Acquire: every read by a holder that has let go happens before the
  // engine writes the block again.
  bool onlyPoolHolds() const { return refs_.load(std::memory_order_acquire) == 1; }
  // Only while the caller holds the block alone. False when memory ran out.
  bool resize(uint32_t size);

  mutable std::atomic<unsigned long> refs_{1};  // the pool's own reference
  std::vector<uint8_t> bytes_;                  // grows, never shrinks
  uint32_t size_ = 0;
  FrameDescription description_;
};

// A block being filled: held by its writer alone.
using FrameWriter = ComPtr<FrameBlock>;
// A filled block, shared read-only.
using FrameRef = ComPtr<const FrameBlock>;

// Ends the writing of a block and shares it.
inline FrameRef shareFrame(FrameWriter writer) {
  return FrameRef::adopt(writer.detach());
}

class FramePool {
 public:
  FramePool() = default;
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A block of `size` bytes that nobody else references, reused when one is
  // free and made otherwise; empty when memory ran out.
  FrameWriter take(uint32_t size);
  // Lets go of free blocks beyond `keep`; blocks still referenced elsewhere
  // stay in the pool.
  void trim(size_t keep);
  // Blocks in the pool, free or not.
  size_t blockCount();
  // Blocks handed to writers so far: one per frame copied.
  uint64_t takenCount() const { return taken_.load(std::memory_order_relaxed); }
  // In a fork()ed child, on its only thread: a worker of the parent may have
  // held the lock, mid-change of the list, at the fork. The inherited blocks
  // are left as they are (never reused, never freed) and the pool starts empty.
  void forgetAfterFork() NO_THREAD_SAFETY_ANALYSIS;

 private:
  Mutex mtx_;
  std::vector<FrameWriter> blocks_ GUARDED_BY(mtx_);  // the pool's own references
  std::atomic<uint64_t> taken_{0};
};
