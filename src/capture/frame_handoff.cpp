// Sample delivery and frame hand-off. Samples arrive on the reader's worker
// thread; getframe runs on the interpreter's thread. There is no queue: one
// frame buffer, and samples that arrive while a handed-over frame is held are
// dropped.
#include <chrono>
#include <cstring>
#include <new>

#include "capture/devices.h"
#include "capture/pixel_formats.h"
#include "common/result.h"
#include "common/trace.h"

namespace {

// What handOverFrame found when a signal named a frame already handed over.
constexpr int32_t kNothingNew = 0;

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
    debugTrace(1, L"OnReadSample::ReadSample second failed\r\n");
    // This chain of requests ends here. getframe starts it again, not this
    // thread, so a request that keeps failing is retried once per getframe
    // instead of in a loop.
    lostRequests.fetch_add(1);
  }
}

void Devices::restartLostRequests() {
  if (!engine_.v4l_streamStarted.load()) return;
  IMFSourceReader* reader = engine_.m_videoSourceReader.get();
  if (reader == nullptr) return;
  for (int32_t lost = lostRequests.exchange(0); lost > 0; --lost) {
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr))) {
      debugTrace(1, L"OnReadSample::ReadSample second failed\r\n");
      lostRequests.fetch_add(lost);
      return;
    }
  }
}

STDMETHODIMP Devices::OnReadSample(HRESULT hrStatus, DWORD, DWORD, LONGLONG, IMFSample* pSample) {
  if (FAILED(hrStatus)) {
    requestNextSample();
    debugTrace(1, L"OnReadSample::hrStatus is failed\r\n");
    return S_OK;
  }
  if (pSample == nullptr) {
    if (engine_.m_videoSourceReader) {
      debugTrace(1, L"OnReadSample::pSample is failed\r\n");
      requestNextSample();
    }
    debugTrace(1, L"OnReadSample::pSample is failed\r\n");
    return S_OK;
  }
  // Streaming was switched off: this ends the chain of requests.
  if (!engine_.v4l_streamStarted.load()) return S_OK;

  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(pSample->GetBufferByIndex(0, buffer.put()))) {
    debugTrace(1, L"OnReadSample:: GetBufferByIndex frame\r\n");
    debugTrace(1, L"OnReadSample:: requesting next frame pass failed\r\n");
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
    debugTrace(1, L"OnReadSample:: IMFMediaBuffer Lock failed\r\n");
    debugTrace(1, L"OnReadSample:: requesting next frame pass failed\r\n");
    requestNextSample();
    return S_OK;
  }
  copyFrame(data, currentLength);
  buffer->Unlock();
  buffer.reset();
  requestNextSample();
  return S_OK;
}

void Devices::copyFrame(const BYTE* data, DWORD length) {
  bool signal = false;
  HANDLE event = nullptr;
  {
    MutexLock lock(mtx);
    // Free or held is decided under the same lock as the copy, so that of two
    // overlapping deliveries only one can fill a free buffer.
    if (frameHeld.load()) return;

    bool allocated = true;
    // Compressed frames vary in length: the buffer grows to keep the whole
    // frame, and never shrinks within a streaming run.
    if (length > readSampleBuffer.size()) {
      try {
        readSampleBuffer.resize(length);
      } catch (const std::bad_alloc&) {
        debugTrace(1, L"OnReadSample::memory allocation failed\r\n");
        allocated = false;
      }
    }
    if (allocated && !readSampleBuffer.empty()) {
      std::memcpy(readSampleBuffer.data(), data, length);
      readSampleBufferSize = length;
      ++frameCount;
      ++copiedFrames;
    }
    if (engine_.callback) {
      engine_.callback(1);
    } else {
      event = engine_.frameWaitEvent.load();
      if (event != nullptr) {
        frameHeld.store(true);
        signal = true;
        signalledRun = streamRun;
      }
    }
  }
  if (signal) SetEvent(event);
}

int32_t Devices::handOverFrame(FrameInfo* frame, bool callbackMode) {
  MutexLock lock(mtx);
  if (!readSampleBuffer.empty() && readSampleBufferSize > 0) {
    if (!callbackMode && copiedFrames == handedFrame) return kNothingNew;
    frame->buffer = readSampleBuffer.data();
    frame->size = readSampleBufferSize;
    frame->width = static_cast<uint16_t>(width);
    frame->height = static_cast<uint16_t>(height);
    if (subtype == kSubtypeUYVY) {
      std::memcpy(frame->pixelFormat, "UYVY", 5);
    } else if (subtype == kSubtypeY8) {
      std::memcpy(frame->pixelFormat, "Y8", 3);
    }
    handedFrame = copiedFrames;
    // The caller reads the frame now; a frame copied after a pending signal
    // was taken must not be overwritten while it does.
    frameHeld.store(true);
    return Ok;
  }
  if (callbackMode) {
    frameHeld.store(false);
    debugTrace(1, L"Devices::getframe failed\n");
  } else if (engine_.v4l_streamStarted.load() && signalledRun != streamRun) {
    // The signal came from a frame of a run that has since been stopped and
    // its buffer freed: wait for the first frame of the run now streaming.
    return kNothingNew;
  }
  return TimeoutError;
}

int32_t Devices::getframe(FrameInfo* frame) {
  // Only this thread writes the callback, so it reads it without the lock.
  if (engine_.callback) {
    frameHeld.store(true);
    return handOverFrame(frame, true);
  }

  restartLostRequests();
  frameHeld.store(false);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameWaitMilliseconds);
  DWORD waitMs = kFrameWaitMilliseconds;
  for (;;) {
    const DWORD waited = WaitForSingleObject(engine_.frameWaitEvent.load(), waitMs);
    if (waited == WAIT_TIMEOUT) {
      debugTrace(1, L"Devices::getframe failed WAIT_TIMEOUT \n");
      return Others;
    }
    const int32_t result = handOverFrame(frame, false);
    if (result != kNothingNew) return result;
    if (waited != WAIT_OBJECT_0) return TimeoutError;
    // The signal belonged to a frame handed over already: wait for a newer
    // one within what is left of the same wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  }
}

int32_t Devices::getFps() {
  // The counters are advanced by the worker under mtx, so they are read and
  // zeroed under it too.
  MutexLock lock(mtx);
  // Wall-clock milliseconds, as the platform's clock() counts them.
  if (startTicks == 0) startTicks = steadyMilliseconds();
  elapsedSeconds = static_cast<uint32_t>(steadyMilliseconds() - startTicks) / 1000.0;
  if (elapsedSeconds >= 1.0) {
    fps = engine_.callback ? callbackFrameCount : frameCount;
    callbackFrameCount = 0;
    frameCount = 0;
    startTicks = steadyMilliseconds();
  }
  return fps;
}

void Devices::registerFrameCallback(FrameCallback callback) {
  // Guarded, since the worker calls the callback under mtx.
  MutexLock lock(mtx);
  engine_.callback = std::move(callback);
}

void Devices::registerNotificationCallback(void* callback) {
  debugTrace(1, L"Devices::registerNotificationCallback ++\n");
  if (callback == nullptr) {
    debugTrace(1, L"Devices::registerNotificationCallback failed\n");
    return;
  }
  engine_.notificationCallback = callback;
  const int value = static_cast<int>(reinterpret_cast<intptr_t>(callback));
  debugTrace(1, L"Devices::registerNotificationCallback Success %d %d\n", value, value);
}
