/*
 * Serves a reader's requests one after another on the thread inside run() and reports to the
 * callback. request(), flush() and stop() change the shared state under the mutex and wake that
 * thread. A frame request stays at the front of the queue while its frame is awaited and is
 * removed by take() just before its delivery. Each flush raises a generation number, so work begun
 * before it finds its number stale and delivers nothing.
 */
#include "platform/media/reader_worker.h"

#include <utility>
#include <vector>

#include "platform/media/media_sample.h"
#include "platform/system/faults.h"

namespace lumora::platform {

ReaderWorker::ReaderWorker(ComPtr<MediaSource> source, ComPtr<IMFSourceReaderCallback> callback,
                           uint64_t readerToken)
    : source_(std::move(source)), callback_(std::move(callback)), readerToken_(readerToken) {}

HRESULT ReaderWorker::request(bool drain) {
  MutexLock lock(mutex_);
  if (FAILED(error_)) return error_;
  if (superseded_) return MF_E_NOTACCEPTING;
  requests_.push_back(drain);
  wake_.notify_one();
  return S_OK;
}

void ReaderWorker::flush(DWORD stream) {
  MutexLock lock(mutex_);
  requests_.clear();
  // Clearing the queue alone would not do. If the worker waits in generation 3 and a new request
  // follows this flush, take(3) must refuse the old frame, or it would answer the new request.
  ++flushGeneration_;
  flushesOwed_.push_back(stream);
  interruptWaitLocked();
  wake_.notify_one();
}

void ReaderWorker::stop() {
  MutexLock lock(mutex_);
  stopping_ = true;
  interruptWaitLocked();
  wake_.notify_one();
}

void ReaderWorker::interruptWaitLocked() {
  // The device never calls back into the worker, so its lock nests inside ours.
  if (waitingOn_) waitingOn_->interruptWait();
}

void ReaderWorker::run() {
  for (;;) {
    MutexLock lock(mutex_);
    wake_.wait(lock.native(), [&]() REQUIRES(mutex_) {
      return stopping_ || !flushesOwed_.empty() || !requests_.empty();
    });
    // Stopping comes first, so owed flushes get no callback either.
    if (stopping_) return;
    // Owed flushes go before requests, so a request made after a flush is answered only after its
    // OnFlush. The lock is dropped for the call, which lets the callback call request() or flush()
    // itself.
    if (!flushesOwed_.empty()) {
      const DWORD stream = flushesOwed_.front();
      flushesOwed_.pop_front();
      lock.unlock();
      callback_->OnFlush(stream);
      continue;
    }
    const uint64_t generation = flushGeneration_;
    const bool drain = requests_.front();
    const HRESULT error = error_;
    lock.unlock();

    if (drain) {
      if (take(generation)) deliver(S_OK, MF_SOURCE_READERF_ENDOFSTREAM, 0, nullptr);
    } else if (FAILED(error)) {
      // Reached by requests that were queued before the error was recorded; later ones are refused
      // in request().
      if (take(generation)) deliver(error, MF_SOURCE_READERF_ERROR, 0, nullptr);
    } else {
      serveFrameRequest(generation);
    }
  }
}

void ReaderWorker::serveFrameRequest(uint64_t generation) {
  if (!source_->isCurrentReader(readerToken_)) {
    // A newer reader owns the source now: this one serves nothing more.
    MutexLock lock(mutex_);
    // Set under the same lock as the clearing, so no request can slip in between; the queued ones
    // end without a callback.
    superseded_ = true;
    requests_.clear();
    return;
  }
  // A stream stopped underneath (a format change, a Stop) is started again
  // for the request; anything else ends with the request served or dropped.
  for (;;) {
    uint64_t run = 0;
    HRESULT hr = source_->ensureStreaming(&run);
    std::shared_ptr<CaptureDevice> device;
    if (SUCCEEDED(hr)) hr = source_->device(&device);
    if (FAILED(hr)) {
      fail(generation, hr);
      return;
    }
    // A new run may have another format, so its first frame sets the reference length again. Runs
    // count from 1 and lengthRun_ starts at 0, so the first run also passes here.
    if (run != lengthRun_) {
      lengthRun_ = run;
      firstLength_.reset();
    }
    if (waitAndDeliver(generation, run, device) != Outcome::StreamStopped) return;
  }
}

ReaderWorker::Outcome ReaderWorker::waitAndDeliver(uint64_t generation, uint64_t run,
                                                   const std::shared_ptr<CaptureDevice>& device) {
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (!wantedLocked(generation)) return Outcome::Dropped;
      // From here a flush or stop interrupts the wait; one that came first
      // was seen above.
      waitingOn_ = device;
    }
    std::unique_ptr<FrameLease> lease;
    HRESULT frameStatus = S_OK;
    const HRESULT hr = device->waitFrame(kWaitSlice, lease, frameStatus);
    {
      MutexLock lock(mutex_);
      waitingOn_.reset();
      // Asked again because a flush or stop may have come during the wait; a frame just received
      // is then released on return.
      if (!wantedLocked(generation)) return Outcome::Dropped;
    }
    // No frame came. The run is checked before the failure, so a wait that failed because its
    // stream was stopped leads to a restart and does not end the reader. If the run is still on
    // and nothing failed, the wait is repeated.
    if (hr == S_FALSE || FAILED(hr) || (!lease && SUCCEEDED(frameStatus))) {
      if (!source_->isStreaming(run)) return Outcome::StreamStopped;
      if (FAILED(hr)) {
        fail(generation, hr);
        return Outcome::Delivered;
      }
      continue;
    }
    // The device reported a failed frame. Only this request gets the status; error_ stays clear,
    // so the next request tries again.
    if (!lease) {
      if (take(generation)) deliver(frameStatus, 0, 0, nullptr);
      return Outcome::Delivered;
    }
    deliverFrame(generation, device, std::move(lease));
    return Outcome::Delivered;
  }
}

void ReaderWorker::deliverFrame(uint64_t generation, std::shared_ptr<CaptureDevice> device,
                                std::unique_ptr<FrameLease> lease) {
  if (!firstLength_) firstLength_ = lease->length();
  const LONGLONG timestamp = lease->timestamp100ns();
  ComPtr<IMFSample> sample;
  bool lent = false;
  HRESULT status = S_OK;
  switch (faults::checkSample()) {
    case faults::SampleFault::None:
      sample = lentSamples_.wrap(std::move(device), std::move(lease), false);
      lent = true;
      break;
    case faults::SampleFault::EmptySample:
      sample = lentSamples_.wrap(std::move(device), std::move(lease), true);
      lent = true;
      break;
    case faults::SampleFault::LongerSample: {
      // With a first length of 1000 this makes 5096 bytes. A frame of 900 fills bytes 0 to 899,
      // and the rest get the low byte of their index, so byte 900 holds 132.
      std::vector<uint8_t> bytes(*firstLength_ + kLongerSampleExtraBytes);
      const uint8_t* frame = lease->data();
      for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = i < lease->length() ? frame[i] : static_cast<uint8_t>(i);
      }
      const std::optional<CaptureTime> captured = lease->captureTime();
      lease.reset();
      sample = makeOwnedSample(std::move(bytes), captured);
      break;
    }
    case faults::SampleFault::FailureStatus:
      status = E_FAIL;
      break;
    case faults::SampleFault::NullSample:
      break;
  }
  // The lending cases have moved the lease away already; for the status and null-sample faults the
  // frame goes back here, before the callback runs.
  lease.reset();
  if (take(generation)) deliver(status, 0, sample ? timestamp : 0, sample.get());
  // The sample's reference goes here, after the callback returned; the frame
  // goes back to the device unless the engine kept a reference.
  if (lent) lentSamples_.giveBack(std::move(sample));
}

void ReaderWorker::fail(uint64_t generation, HRESULT error) {
  {
    MutexLock lock(mutex_);
    // Recorded before the delivery, so a request made from inside the callback already gets the
    // error.
    error_ = error;
  }
  if (take(generation)) deliver(error, MF_SOURCE_READERF_ERROR, 0, nullptr);
}

bool ReaderWorker::wantedLocked(uint64_t generation) const {
  return !stopping_ && flushGeneration_ == generation && !requests_.empty();
}

bool ReaderWorker::take(uint64_t generation) {
  MutexLock lock(mutex_);
  // Check and removal share one hold of the lock. A flush therefore comes either before, and
  // nothing is delivered, or after, and its OnFlush follows this delivery because the same thread
  // makes both calls.
  if (stopping_ || flushGeneration_ != generation || requests_.empty()) return false;
  requests_.pop_front();
  return true;
}

void ReaderWorker::deliver(HRESULT status, DWORD flags, LONGLONG timestamp, IMFSample* sample) {
  callback_->OnReadSample(status, 0, flags, timestamp, sample);
}

}  // namespace lumora::platform
