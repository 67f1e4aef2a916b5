// The asynchronous half of a source reader: its outstanding requests and the
// worker thread that serves them. The reader's facade (source_reader.cpp)
// creates it on the caller's thread and shares it with the worker, which runs
// `run()` until `stop()`; the shared ownership keeps the state alive for a
// worker that had to be detached because the facade was released on it.
// `mutex_` guards the requests, the flush bookkeeping, the sticky error and
// the device being waited on; the callback and the device's wait are always
// called with no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "platform/media/media_foundation.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_source.h"

namespace lumora::platform {

class ReaderWorker {
 public:
  // How long one wait for a frame may block. Flush and stop interrupt the
  // wait and a stopped stream ends it, so this only bounds how late they take
  // effect when another reader's wait on the same device took the
  // interruption. Long enough that a slow camera (down to 4 frames a second)
  // wakes the worker only for its frames.
  static constexpr std::chrono::milliseconds kWaitSlice{250};
  // How much longer than the run's first sample a LongerSample fault makes a
  // sample: more than any header or padding difference a real frame shows.
  static constexpr uint32_t kLongerSampleExtraBytes = 4096;

  ReaderWorker(ComPtr<MediaSource> source, ComPtr<IMFSourceReaderCallback> callback,
               uint64_t readerToken);
  ReaderWorker(const ReaderWorker&) = delete;
  ReaderWorker& operator=(const ReaderWorker&) = delete;

  // Counts one request (a drain request when `drain`); fails with the error
  // that ended the reader, or MF_E_NOTACCEPTING once the reader is superseded.
  HRESULT request(bool drain);
  // Drops every outstanding request; the worker then calls OnFlush(stream).
  void flush(DWORD stream);
  // Makes run() return; outstanding requests get no delivery.
  void stop();
  // The worker thread's body.
  void run();

 private:
  enum class Outcome { Delivered, Dropped, StreamStopped };

  // Serves the request at the front of the queue as of flush generation `generation`.
  void serveFrameRequest(uint64_t generation);
  Outcome waitAndDeliver(uint64_t generation, uint64_t run,
                         const std::shared_ptr<CaptureDevice>& device);
  void deliverFrame(uint64_t generation, std::shared_ptr<CaptureDevice> device,
                    std::unique_ptr<FrameLease> lease);
  // Ends the reader with `error` and delivers it for the front request.
  void fail(uint64_t generation, HRESULT error);
  // True while the front request of `generation` is still wanted.
  bool wantedLocked(uint64_t generation) const REQUIRES(mutex_);
  // Interrupts the worker's wait for a frame, if it waits.
  void interruptWaitLocked() REQUIRES(mutex_);
  // Removes the front request of `generation`; false when it was dropped meanwhile.
  bool take(uint64_t generation);
  void deliver(HRESULT status, DWORD flags, LONGLONG timestamp, IMFSample* sample);

  const ComPtr<MediaSource> source_;
  const ComPtr<IMFSourceReaderCallback> callback_;
  const uint64_t readerToken_;

  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<bool> requests_ GUARDED_BY(mutex_);      // true for a drain request
  std::deque<DWORD> flushesOwed_ GUARDED_BY(mutex_);  // stream of each OnFlush still to call
  uint64_t flushGeneration_ GUARDED_BY(mutex_) = 0;
  HRESULT error_ GUARDED_BY(mutex_) = S_OK;  // once set, every request gets it
  bool superseded_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The device the worker waits on for a frame, while it does.
  std::shared_ptr<CaptureDevice> waitingOn_ GUARDED_BY(mutex_);

  // Worker-only: the first sample length of the current streaming run, and
  // the samples lent to the callback.
  uint64_t lengthRun_ = 0;
  std::optional<uint32_t> firstLength_;
  LentSamples lentSamples_;
};

}  // namespace lumora::platform
