// Sample delivery and frame hand-off. Samples arrive on the reader's worker
// thread; getframe and readFrame run on the interpreter's side. There is no
// queue: each sample somebody could be handed becomes the newest frame, and a
// consumer is handed the newest frame it has not been handed before. For
// getframe the sample is copied as it arrives, into a pool block nobody else
// references; once readFrame is used in a run, the sample itself is kept and
// copied only by whoever takes it, so a sample nobody takes costs no copy.
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "capture/devices.h"
#include "capture/pixel_formats.h"
#include "common/result.h"
#include "common/trace.h"

namespace {

// What handOverFrame found when the newest frame is not one to hand over.
constexpr int32_t kNothingNew = 0;

// Monotonic seconds, on the clock Python's time.monotonic() reads.
double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sample times and device stamps count 100-ns units.
constexpr double kStampUnitsPerSecond = 1e7;

// The frame's arrival now, and its capture time: the device's own stamp when
// the sample carries one (MFSampleExtension_DeviceTimestamp, on the steady
// clock's time line: CLOCK_MONOTONIC on Linux, the performance counter on
// Windows), else the arrival. OnReadSample's sample time is not one: on the
// platform it counts from the start of the stream. The stamp is taken as it
// is, even when it lies after the arrival: a driver may stamp its frames with
// their nominal times (vivid's end of frame is one frame period after its
// start), and a stream whose frames fell back to the arrival now and then
// would mix two time lines.
FrameDescription frameTimes(IMFSample* sample) {
  FrameDescription times;
  times.timestamp = monotonicSeconds();
  times.captureTime = times.timestamp;
  UINT64 stamp = 0;
  if (SUCCEEDED(sample->GetUINT64(MFSampleExtension_DeviceTimestamp, &stamp)) && stamp != 0) {
    times.captureTime = static_cast<double>(stamp) / kStampUnitsPerSecond;
    times.captureTimeSource = CaptureTimeSource::Device;
  }
  return times;
}

// Whole milliseconds left until `deadline`, rounded up; 0 once it passed.
DWORD millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return 0;
  return static_cast<DWORD>(ceil<milliseconds>(left).count());
}

uint32_t steadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void Devices::requestNextSample() {
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return;
  if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                nullptr))) {
    trace(1, L"OnReadSample::ReadSample second failed\r\n");
    // This chain of requests ends here. The next getframe or readFrame starts
    // it again, not this thread, so a request that keeps failing is retried
    // once per call instead of in a loop.
    lostRequests.fetch_add(1);
  }
}

void Devices::restartLostRequests() {
  if (!engine_.v4l_streamStarted.load()) return;
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return;
  // A refusal belonged to the requests issued again here: their answer
  // tells afresh, unless none could be issued.
  const bool refused = bandwidthRefused.exchange(false);
  bool issued = false;
  for (int32_t lost = lostRequests.exchange(0); lost > 0; --lost) {
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr))) {
      trace(1, L"OnReadSample::ReadSample second failed\r\n");
      lostRequests.fetch_add(lost);
      break;
    }
    issued = true;
  }
  if (refused && !issued) bandwidthRefused.store(true);
}

STDMETHODIMP Devices::OnReadSample(HRESULT hrStatus, DWORD, DWORD, LONGLONG, IMFSample* pSample) {
  if (FAILED(hrStatus)) {
    if (hrStatus == HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES)) {
      // Asking again at once would only be refused again, as fast as the
      // worker answers: the next read asks.
      lostRequests.fetch_add(1);
      markBandwidthRefused();
      debugTrace(1, L"OnReadSample::hrStatus is failed\r\n");
      return S_OK;
    }
    if (hrStatus == MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED) markDeviceLost();
    requestNextSample();
    trace(1, L"OnReadSample::hrStatus is failed\r\n");
    return S_OK;
  }
  if (pSample == nullptr) {
    if (engine_.m_videoSourceReader) {
      trace(1, L"OnReadSample::pSample is failed\r\n");
      requestNextSample();
    }
    trace(1, L"OnReadSample::pSample is failed\r\n");
    return S_OK;
  }
  // Streaming was switched off: this ends the chain of requests.
  if (!engine_.v4l_streamStarted.load()) return S_OK;

  const FrameDescription times = frameTimes(pSample);
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(pSample->GetBufferByIndex(0, buffer.put()))) {
    trace(1, L"OnReadSample:: GetBufferByIndex frame\r\n");
    trace(1, L"OnReadSample:: requesting next frame pass failed\r\n");
    // The next sample may well be fine: a one-off failure must not end the
    // stream. The source's own pace bounds a failure that persists.
    requestNextSample();
    return S_OK;
  }
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  DWORD currentLength = 0;
  if (FAILED(buffer->Lock(&data, &maxLength, &currentLength))) {
    buffer.reset();
    trace(1, L"OnReadSample:: IMFMediaBuffer Lock failed\r\n");
    trace(1, L"OnReadSample:: requesting next frame pass failed\r\n");
    requestNextSample();
    return S_OK;
  }
  // Unlocked and released when the engine lets go of it: at the end of the
  // delivery, unless it is kept as the newest frame.
  deliverSample(KeptSample(std::move(buffer), data, currentLength), times);
  requestNextSample();
  return S_OK;
}

void Devices::markDeviceLost() {
  MutexLock lock(mtx);
  deviceLost.store(true);
  // Wakes a readFrame that waits; a getframe it wakes finds nothing new and
  // waits on.
  if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
}

void Devices::markBandwidthRefused() {
  MutexLock lock(mtx);
  bandwidthRefused.store(true);
  if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
}

bool Devices::beginFrameRun() {
  MutexLock lock(mtx);
  // A signal of the run before, still pending, is not for the first wait of
  // this one, which waits for a frame of this run.
  bool signalTaken = false;
  if (HANDLE event = engine_.frameWaitEvent.load()) {
    signalTaken = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  }
  deviceLost.store(false);
  bandwidthRefused.store(false);
  ++runId;
  runLive = true;
  runSequence = 0;
  readFrameInRun = false;
  runFormat = FrameDescription{};
  runFormat.width = width;
  runFormat.height = height;
  runFormat.subtype = subtype;
  return signalTaken;
}

bool Devices::newerPublished(uint64_t sequence) const {
  if (newestFrame) return newestFrame->description().sequence > sequence;
  if (newestSample) return newestSample.description().sequence > sequence;
  return false;
}

uint32_t Devices::newestLength() const {
  if (newestFrame) return newestFrame->size();
  return newestSample.length();
}

void Devices::deliverSample(KeptSample sample, const FrameDescription& times) {
  const uint32_t length = sample.length();
  FrameDescription description;
  uint32_t run = 0;
  // The sample a kept one replaces: let go of after mtx.
  KeptSample replaced;
  {
    MutexLock lock(mtx);
    // A sample that passed the streaming check just before the stream was
    // stopped belongs to the ended run, not to the next one.
    if (!runLive) return;
    run = runId;
    description = runFormat;
    description.timestamp = times.timestamp;
    description.captureTime = times.captureTime;
    description.captureTimeSource = times.captureTimeSource;
    // Numbered on arrival, so that of two overlapping deliveries the older
    // can never replace the newer.
    if (length > 0) description.sequence = runSequence++;
    // Nobody could be handed this sample: the next getframe waits for a
    // frame arriving after it begins, and readFrame was not used in this run.
    if (frameHeld.load() && !readFrameInRun && !frameCallback) return;
    if (readFrameInRun && !frameCallback) {
      if (length > 0 && !newerPublished(description.sequence)) {
        sample.describe(description);
        replaced = std::exchange(newestSample, std::move(sample));
        newestFrame.reset();
        newestTaken = false;
        newestNumber = ++publishedFrames;
        samplesKept_.fetch_add(1, std::memory_order_relaxed);
      } else if (length == 0 && !frameHeld.load()) {
        emptyDelivery = true;
      }
      if (!frameHeld.load()) {
        if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
      }
      return;
    }
  }

  // The copy runs outside mtx, into a block this thread alone holds.
  FrameWriter block;
  if (length > 0) {
    block = framePool.take(length);
    if (block) {
      std::memcpy(block->data(), sample.data(), length);
      block->description() = description;
    } else {
      trace(1, L"OnReadSample::memory allocation failed\r\n");
    }
  }
  sample.release();

  {
    MutexLock lock(mtx);
    // The run ended while this sample was copied.
    if (run != runId) return;
    if (block) {
      if (newerPublished(description.sequence)) return;
      newestFrame = shareFrame(std::move(block));
      replaced = std::move(newestSample);
      newestTaken = false;
      newestNumber = ++publishedFrames;
    } else if (!frameHeld.load()) {
      // An empty sample, or no memory for it: the getframe it wakes finds no
      // frame, even when a real one follows before that getframe looks.
      emptyDelivery = true;
    }
    if (frameCallback) {
      frameCallback(1);
    } else if (!frameHeld.load()) {
      // While getframe's frame is held nobody waits for this one: the next
      // getframe waits for a newer frame, and readFrame looks before it
      // waits. A signal left pending would wake a later wait for nothing.
      // Signalled under mtx, so that no signal of a run outlives its end.
      if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
    }
  }
}

FrameRef Devices::frameBlockOf(TakenFrame taken) {
  if (taken.block()) return taken.block();
  FrameWriter block = framePool.take(taken.length());
  if (!block) {
    trace(1, L"OnReadSample::memory allocation failed\r\n");
    return FrameRef();
  }
  std::memcpy(block->data(), taken.data(), taken.length());
  block->description() = taken.description();
  return shareFrame(std::move(block));
}

void Devices::describeHeldFrame(FrameInfo* frame) {
  // The caller only reads: the record's field is not const for its users.
  frame->buffer = const_cast<uint8_t*>(getframeHold->data());
  frame->size = getframeHold->size();
  frame->width = static_cast<uint16_t>(width);
  frame->height = static_cast<uint16_t>(height);
  if (const char* text = settableFormatText(subtype)) {
    std::memcpy(frame->pixelFormat, text, std::strlen(text) + 1);
  }
}

int32_t Devices::handOverFrame(FrameInfo* frame, bool callbackMode, uint64_t floor) {
  TakenFrame taken;
  {
    MutexLock lock(mtx);
    if (!callbackMode && std::exchange(emptyDelivery, false)) return TimeoutError;
    const bool none = !newestFrame && !newestSample;
    // A run whose newest frame readFrame took has a frame, only not a new one.
    if (none && (callbackMode || !newestTaken)) {
      if (callbackMode) {
        frameHeld.store(false);
        trace(1, L"Devices::getframe failed\n");
      }
      return TimeoutError;
    }
    if (none || (!callbackMode && newestNumber <= floor)) return kNothingNew;
    handedFrame = newestNumber;
    ++frameCount;
    frameHeld.store(true);
    if (newestFrame) {
      // Kept until the next getframe: the caller reads the bytes by address.
      getframeHold = newestFrame;
      describeHeldFrame(frame);
      return Ok;
    }
    taken = TakenFrame(std::move(newestSample));
    newestTaken = true;
  }
  // A sample kept for readFrame, which this run used: copied now, once.
  FrameRef block = frameBlockOf(std::move(taken));
  if (!block) return TimeoutError;
  MutexLock lock(mtx);
  getframeHold = std::move(block);
  describeHeldFrame(frame);
  return Ok;
}

int32_t Devices::getframe(FrameInfo* frame) {
  bool callbackMode = false;
  uint64_t floor = 0;
  {
    MutexLock lock(mtx);
    callbackMode = static_cast<bool>(frameCallback);
    if (!callbackMode) {
      // Frames that arrived while the last one was held are not for this
      // call: it hands over the first frame to arrive from now on, or one
      // that came after an earlier call found none.
      floor = frameHeld.exchange(false) ? publishedFrames : handedFrame;
      getframeHold.reset();
    }
  }
  if (callbackMode) {
    frameHeld.store(true);
    return handOverFrame(frame, true, 0);
  }

  restartLostRequests();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameWaitMilliseconds);
  DWORD waitMs = kFrameWaitMilliseconds;
  for (;;) {
    const DWORD waited = WaitForSingleObject(engine_.frameWaitEvent.load(), waitMs);
    if (waited == WAIT_TIMEOUT) {
      trace(1, L"Devices::getframe failed WAIT_TIMEOUT \n");
      return Others;
    }
    const int32_t result = handOverFrame(frame, false, floor);
    if (result != kNothingNew) return result;
    if (waited != WAIT_OBJECT_0) return TimeoutError;
    // The signal belonged to a frame this call does not hand over: wait for
    // a newer one within what is left of the same wait.
    waitMs = millisecondsUntil(deadline);
  }
}

Devices::ReadOutcome Devices::takeFrame(uint32_t timeoutMs, const FrameFit& fits,
                                        TakenFrame* taken) {
  if (!m_videoSource) return ReadOutcome::NotOpen;
  restartLostRequests();
  const HANDLE event = engine_.frameWaitEvent.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      MutexLock lock(mtx);
      // Whatever getframe handed over before is no longer held for it.
      frameHeld.store(false);
      readFrameInRun = true;
      if ((newestFrame || newestSample) && newestNumber > handedFrame) {
        const FrameDescription& description =
            newestFrame ? newestFrame->description() : newestSample.description();
        if (fits && !fits(description, newestLength())) return ReadOutcome::DoesNotFit;
        emptyDelivery = false;
        handedFrame = newestNumber;
        ++frameCount;
        // A kept sample goes with its taker, who copies it outside mtx.
        if (newestFrame) {
          *taken = TakenFrame(newestFrame);
        } else {
          *taken = TakenFrame(std::move(newestSample));
          newestTaken = true;
        }
        return ReadOutcome::Frame;
      }
    }
    if (deviceLost.load()) return ReadOutcome::Unplugged;
    if (bandwidthRefused.load()) return ReadOutcome::NoBandwidth;
    if (waitsAbandoned.load()) return ReadOutcome::TimedOut;
    const DWORD waitMs = millisecondsUntil(deadline);
    if (waitMs == 0 || event == nullptr) return ReadOutcome::TimedOut;
    WaitForSingleObject(event, waitMs);
  }
}

void Devices::abandonWaits() {
  waitsAbandoned.store(true);
  if (HANDLE event = engine_.frameWaitEvent.load()) SetEvent(event);
}

void Devices::letGoOfKeptSample() {
  KeptSample kept;
  MutexLock lock(mtx);
  kept = std::move(newestSample);
  newestTaken = false;
}

Devices::ReadOutcome Devices::readFrame(uint32_t timeoutMs, FrameRef* frame) {
  TakenFrame taken;
  const ReadOutcome outcome = takeFrame(timeoutMs, nullptr, &taken);
  if (outcome != ReadOutcome::Frame) return outcome;
  *frame = frameBlockOf(std::move(taken));
  return *frame ? ReadOutcome::Frame : ReadOutcome::NoMemory;
}

int32_t Devices::getFps() {
  // The counters are advanced by the worker under mtx, so they are read and
  // zeroed under it too.
  MutexLock lock(mtx);
  // Wall-clock milliseconds, as the platform's clock() counts them.
  if (startTicks == 0) startTicks = steadyMilliseconds();
  elapsedSeconds = static_cast<uint32_t>(steadyMilliseconds() - startTicks) / 1000.0;
  if (elapsedSeconds >= 1.0) {
    fps = frameCallback ? callbackFrameCount : frameCount;
    callbackFrameCount = 0;
    frameCount = 0;
    startTicks = steadyMilliseconds();
  }
  return fps;
}

void Devices::registerFrameCallback(FrameCallback callback) {
  // Guarded, since the worker calls the callback under mtx.
  MutexLock lock(mtx);
  frameCallback = std::move(callback);
}

void Devices::registerNotificationCallback(void* callback) {
  trace(1, L"Devices::registerNotificationCallback ++\n");
  if (callback == nullptr) {
    trace(1, L"Devices::registerNotificationCallback failed\n");
    return;
  }
  engine_.notificationCallback = callback;
  const int value = static_cast<int>(reinterpret_cast<intptr_t>(callback));
  trace(1, L"Devices::registerNotificationCallback Success %d %d\n", value, value);
}
