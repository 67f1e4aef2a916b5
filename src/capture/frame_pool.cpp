#include "capture/frame_pool.h"

#include <algorithm>
#include <new>

namespace {

// Free blocks kept for the next frames: enough for the newest frame, the one
// being filled and a frame in the caller's hands to come and go without
// allocating; more would only hold memory a caller once needed.
constexpr size_t kSpareBlocks = 2;

}  // namespace

unsigned long FrameBlock::Release() const {
  const unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

bool FrameBlock::resize(uint32_t size) {
  if (size > bytes_.size()) {
    try {
      bytes_.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  size_ = size;
  return true;
}

FrameWriter FramePool::take(uint32_t size) {
  FrameWriter writer;
  {
    MutexLock lock(mtx_);
    size_t spare = 0;
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      // A block only the pool holds cannot gain a holder but through take(),
      // which runs under mtx_: it stays free while this loop looks at it.
      if (!(*it)->onlyPoolHolds()) {
        ++it;
      } else if (!writer) {
        writer = *it;
        ++it;
      } else if (spare < kSpareBlocks) {
        ++spare;
        ++it;
      } else {
        it = blocks_.erase(it);
      }
    }
    if (!writer) {
      try {
        blocks_.push_back(FrameWriter::adopt(new FrameBlock()));
      } catch (const std::bad_alloc&) {
        return FrameWriter();
      }
      writer = blocks_.back();
    }
  }
  // Held by this writer alone now: the bytes are sized outside the lock.
  if (!writer->resize(size)) return FrameWriter();
  writer->description() = FrameDescription{};
  taken_.fetch_add(1, std::memory_order_relaxed);
  return writer;
}

void FramePool::trim(size_t keep) {
  MutexLock lock(mtx_);
  size_t kept = 0;
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [&](const FrameWriter& block) {
                                 if (!block->onlyPoolHolds()) return false;
                                 return kept++ >= keep;
                               }),
                blocks_.end());
}

size_t FramePool::blockCount() {
  MutexLock lock(mtx_);
  return blocks_.size();
}

void FramePool::forgetAfterFork() {
  new (&mtx_) Mutex();
  new (&blocks_) std::vector<FrameWriter>();
}
