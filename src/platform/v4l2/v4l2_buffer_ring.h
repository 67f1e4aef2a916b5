// One streaming run's memory-mapped V4L2 buffers. Created by the capture
// device when streaming starts (on whichever thread starts it) and shared:
// the device holds it while streaming, every lease it hands out holds it too,
// so a frame's memory stays mapped until its lease goes, even after the run
// stopped or the device closed. `mtx_` orders dequeue, re-queue and stop, so
// a buffer is never queued into a later run. `pollMtx_` is held while the
// reader's worker polls: the driver's buffers are freed only under it, since
// a poll on a node without buffers makes drivers with read() support start
// streaming on their own (and then refuse a format change).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "platform/com/com.h"
#include "platform/provider/provider.h"
#include "platform/provider/unique_fd.h"

namespace lumora::platform::v4l2 {

class BufferRing : public std::enable_shared_from_this<BufferRing> {
 public:
  // Five buffers. The engine may hold three at once: the newest frame, kept
  // until it is taken or a newer one arrives; one being copied as it is
  // handed over; and the next one being delivered. Two then stay queued, so
  // the driver always has one to fill and a late callback does not make it
  // drop frames. Fewer drops frames under load; more only costs memory (each
  // holds a whole frame).
  static constexpr uint32_t kBufferCount = 5;

  // Requests and maps the buffers, queues them all and turns streaming on.
  // Touches the new ring's guarded state without its lock: nobody else
  // holds the ring before it returns.
  static HRESULT start(std::shared_ptr<const UniqueFd> fd,
                       std::shared_ptr<BufferRing>* ring) NO_THREAD_SAFETY_ANALYSIS;

  // Streaming off and the driver's buffers freed; leases keep their mappings.
  // Later dequeues answer S_FALSE.
  void stop();

  // Waits up to `maxWait` for the next filled buffer: S_OK with `lease` set,
  // or with `frameStatus` failed and no lease when the driver flagged the
  // frame as corrupted; S_FALSE when none came, the run stopped or
  // `interruptFd` (ignored when negative) became readable; a failure when the
  // stream cannot go on (the same failure on every later call).
  HRESULT next(std::chrono::milliseconds maxWait, int interruptFd,
               std::unique_ptr<FrameLease>& lease, HRESULT& frameStatus);

  // Made only by start(); the key keeps it so.
  class Key {
    friend class BufferRing;
    Key() = default;
  };
  BufferRing(Key, std::shared_ptr<const UniqueFd> fd);
  BufferRing(const BufferRing&) = delete;
  BufferRing& operator=(const BufferRing&) = delete;

 private:
  class Mapping;
  class Lease;

  void requeue(uint32_t index);
  // Takes a filled buffer without waiting. `pollError` says that poll
  // reported an error, so that "nothing ready" is not an answer that would
  // let the caller spin.
  HRESULT dequeue(bool pollError, std::unique_ptr<FrameLease>& lease, HRESULT& frameStatus);

  const std::shared_ptr<const UniqueFd> fd_;
  std::vector<std::unique_ptr<Mapping>> mappings_;  // filled before the ring is shared
  Mutex pollMtx_;                                   // taken before mtx_
  Mutex mtx_;
  bool active_ GUARDED_BY(mtx_) = false;
  HRESULT failure_ GUARDED_BY(mtx_) = S_OK;
  // Driver buffers requested and not yet freed.
  bool buffersHeld_ GUARDED_BY(mtx_) = false;
};

}  // namespace lumora::platform::v4l2
