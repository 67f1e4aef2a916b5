/*
 * Carries camera frames from the driver to the reader without copying them. A run begins with
 * start, which allocates, maps and queues the buffers, then switches streaming on. After that,
 * next polls and hands over to dequeue, which wraps a filled buffer in a lease; destroying the
 * lease sends the buffer back through requeue, closing the loop. Ending the run or recording a
 * failure in failure_ breaks that loop, and the ring is not restarted: each run gets a new one.
 */
#include "platform/v4l2/v4l2_buffer_ring.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "platform/v4l2/v4l2_io.h"
#include "platform/v4l2/v4l2_timestamps.h"

namespace lumora::platform::v4l2 {
namespace {

v4l2_buffer mmapBuffer(uint32_t index) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  return buffer;
}

// A count of 0 frees the node's buffers, which is how start's cleanup and stop use it. The driver
// may grant a different number than asked, so callers that go on to use the buffers must work from
// `granted`, written only on success.
HRESULT requestBuffers(int fd, uint32_t count, uint32_t* granted) {
  v4l2_requestbuffers request{};
  request.count = count;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd, VIDIOC_REQBUFS, &request) != 0) return hresultFromErrno(errno);
  if (granted != nullptr) *granted = request.count;
  return S_OK;
}

}  // namespace

// One buffer's mapping, unmapped with its owner.
class BufferRing::Mapping {
 public:
  Mapping(void* start, size_t length) : start_(start), length_(length) {}
  ~Mapping() { ::munmap(start_, length_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const uint8_t* data() const { return static_cast<const uint8_t*>(start_); }
  size_t length() const { return length_; }

 private:
  void* start_;
  size_t length_;
};

// A dequeued buffer lent to the reader; re-queued when it goes, if its run
// still streams.
class BufferRing::Lease final : public FrameLease {
 public:
  Lease(std::shared_ptr<BufferRing> ring, uint32_t index, uint32_t length,
        const v4l2_buffer& buffer)
      : ring_(std::move(ring)),
        index_(index),
        length_(length),
        timestamp_(sampleTime100ns(buffer)),
        captureTime_(monotonicCaptureTime(buffer)) {}
  // The ring is still alive here, as ring_ is released only after this body; if this was the last
  // reference, the mappings go then.
  ~Lease() override { ring_->requeue(index_); }

  // Reads mappings_ without mtx_, which holds because the vector no longer changes once start has
  // returned.
  const uint8_t* data() const override { return ring_->mappings_[index_]->data(); }
  uint32_t length() const override { return length_; }
  uint32_t capacity() const override {
    return static_cast<uint32_t>(ring_->mappings_[index_]->length());
  }
  int64_t timestamp100ns() const override { return timestamp_; }
  std::optional<std::chrono::steady_clock::time_point> captureTime() const override {
    return captureTime_;
  }

 private:
  const std::shared_ptr<BufferRing> ring_;
  const uint32_t index_;
  const uint32_t length_;
  const int64_t timestamp_;
  const std::optional<std::chrono::steady_clock::time_point> captureTime_;
};

BufferRing::BufferRing(Key, std::shared_ptr<const UniqueFd> fd) : fd_(std::move(fd)) {}

HRESULT BufferRing::start(std::shared_ptr<const UniqueFd> fd, std::shared_ptr<BufferRing>* ring) {
  // Read before `fd` is moved into the ring, since the pointer is empty afterwards.
  const int node = fd->get();
  auto made = std::make_shared<BufferRing>(Key(), std::move(fd));
  uint32_t granted = 0;
  HRESULT hr = requestBuffers(node, kBufferCount, &granted);
  if (FAILED(hr)) return hr;
  made->buffersHeld_ = true;
  // Undoes a partial start: unmaps first, then frees the driver's buffers. The failure is computed
  // from errno before the call, so the cleanup's own ioctl cannot overwrite it.
  auto release = [&](HRESULT failure) NO_THREAD_SAFETY_ANALYSIS {
    made->mappings_.clear();
    requestBuffers(node, 0, nullptr);
    made->buffersHeld_ = false;
    return failure;
  };
  if (granted == 0) return release(E_OUTOFMEMORY);
  for (uint32_t i = 0; i < granted; ++i) {
    v4l2_buffer buffer = mmapBuffer(i);
    if (xioctl(node, VIDIOC_QUERYBUF, &buffer) != 0) return release(hresultFromErrno(errno));
    void* start =
        ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, node, buffer.m.offset);
    if (start == MAP_FAILED) return release(hresultFromErrno(errno));
    made->mappings_.push_back(std::make_unique<Mapping>(start, buffer.length));
  }
  for (uint32_t i = 0; i < granted; ++i) {
    v4l2_buffer buffer = mmapBuffer(i);
    if (xioctl(node, VIDIOC_QBUF, &buffer) != 0) return release(hresultFromErrno(errno));
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(node, VIDIOC_STREAMON, &type) != 0) return release(hresultFromErrno(errno));
  made->active_ = true;
  *ring = std::move(made);
  return S_OK;
}

// Works in two steps because next holds pollMtx_ for its whole poll: streaming goes off under mtx_
// alone, which ends that poll, and only then is pollMtx_ awaited. mtx_ is dropped in between,
// since taking pollMtx_ while holding it would reverse the lock order and could deadlock.
void BufferRing::stop() {
  const int node = fd_->get();
  {
    MutexLock lock(mtx_);
    if (!active_) return;
    active_ = false;
    // Wakes a poller at once; the buffers still exist, so its poll cannot
    // start a read() stream.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(node, VIDIOC_STREAMOFF, &type);
  }
  MutexLock polling(pollMtx_);
  MutexLock lock(mtx_);
  // Freeing the driver's buffers now lets the format change; the memory of
  // buffers still lent stays valid through their mappings.
  if (buffersHeld_ && SUCCEEDED(requestBuffers(node, 0, nullptr))) buffersHeld_ = false;
}

HRESULT BufferRing::next(std::chrono::milliseconds maxWait, int interruptFd,
                         std::unique_ptr<FrameLease>& lease, HRESULT& frameStatus) {
  MutexLock polling(pollMtx_);
  {
    MutexLock lock(mtx_);
    if (!active_) return S_FALSE;
    if (FAILED(failure_)) return failure_;
  }
  // mtx_ is not held during the poll, so stop and returning leases can proceed meanwhile.
  pollfd waiting[] = {{fd_->get(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
  const int ready = ::poll(waiting, std::size(waiting), static_cast<int>(maxWait.count()));
  if (ready < 0) return errno == EINTR ? S_FALSE : hresultFromErrno(errno);
  // Looks at the node only: if a frame and an interruption arrive together, the frame is still
  // taken.
  if (waiting[0].revents == 0) return S_FALSE;  // timed out or interrupted
  const bool pollError = (waiting[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  return dequeue(pollError, lease, frameStatus);
}

HRESULT BufferRing::dequeue(bool pollError, std::unique_ptr<FrameLease>& lease,
                            HRESULT& frameStatus) {
  MutexLock lock(mtx_);
  // Checked again because stop may have run between the poll and this lock.
  if (!active_) return S_FALSE;
  if (FAILED(failure_)) return failure_;
  v4l2_buffer buffer = mmapBuffer(0);
  if (xioctl(fd_->get(), VIDIOC_DQBUF, &buffer) != 0) {
    if (errno == EAGAIN && !pollError) return S_FALSE;
    failure_ = errno == EAGAIN ? E_FAIL : hresultFromErrno(errno);
    return failure_;
  }
  if (buffer.index >= mappings_.size()) {
    failure_ = E_UNEXPECTED;
    return failure_;
  }
  if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
    // The driver's frame is damaged: reported, and the buffer goes straight
    // back.
    xioctl(fd_->get(), VIDIOC_QBUF, &buffer);
    frameStatus = E_FAIL;
    return S_OK;
  }
  // Caps the driver's byte count at the mapping: 700000 bytes reported for a 614400-byte mapping
  // gives a length of 614400.
  const auto length =
      static_cast<uint32_t>(std::min<size_t>(buffer.bytesused, mappings_[buffer.index]->length()));
  // `lease` must arrive empty: replacing another lease of this ring would run its destructor, and
  // requeue would wait for mtx_, already held here.
  lease = std::make_unique<Lease>(shared_from_this(), buffer.index, length, buffer);
  return S_OK;
}

void BufferRing::requeue(uint32_t index) {
  MutexLock lock(mtx_);
  if (!active_ || FAILED(failure_)) return;
  v4l2_buffer buffer = mmapBuffer(index);
  xioctl(fd_->get(), VIDIOC_QBUF, &buffer);
}

}  // namespace lumora::platform::v4l2
