// Taking the camera down: stop the stream and free the frame copy, and on
// close also shut the media source down, let its reader go and forget the
// frame callback.
#include <new>
#include <utility>

#include "capture/devices.h"
#include "common/trace.h"

bool Devices::deinitCapture() {
  if (!engine_.v4l_streamStarted.load()) {
    trace(1, L" deinitCapture 2\n");
    return true;
  }
  trace(1, L" deinitCapture v4l_streamStarted\n");
  setStreaming(false);
  trace(1, L" deinitCapture Stopping stream in sdk success\n");
  trace(0, L"Stopping stream in sdk success\n\n");
  // Given back to the device once mtx is released.
  KeptSample kept;
  {
    MutexLock lock(mtx);
    if (newestFrame || newestSample || getframeHold) {
      trace(1, L" deinitCapture readSampleBuffer\n");
    }
    // The engine lets go of the run's frames; blocks a caller still holds
    // stay as they are until the caller lets go too.
    newestFrame.reset();
    kept = std::move(newestSample);
    newestTaken = false;
    getframeHold.reset();
    emptyDelivery = false;
    // Samples of this run still on their way are not published. A signal of
    // this run left pending stays while nothing streams (getframe answers
    // -17 for it at once); the next run's start takes it back.
    ++runId;
    runLive = false;
  }
  trace(1, L" deinitCapture mtx.unlock\n");
  trace(1, L" deinitCapture 1\n");
  trace(1, L" deinitCapture 2\n");
  return true;
}

void Devices::forgetAfterFork() {
  // The parent's reader worker may have held it at the fork.
  new (&mtx) Mutex();
  // Leaked: its release would reach threads that exist only in the parent.
  m_videoSource.detach();
  // The pool's lock too; the blocks stay, the parent's worker may have been
  // filling one, which is then never reused.
  framePool.forgetAfterFork();
  newestFrame.reset();
  newestSample.abandon();
  newestTaken = false;
  getframeHold.reset();
  emptyDelivery = false;
  ++runId;
  runLive = false;
  frameCallback = nullptr;
  frameHeld.store(false);
  deviceLost.store(false);
  bandwidthRefused.store(false);
  lostRequests.store(0);
}

bool Devices::CloseDevice() {
  trace(1, L" Starting of CloseDevice \n");
  static_cast<Zorvik_Devices*>(this)->deinitCapture();
  {
    MutexLock lock(engine_.source_reader_mutex);
    if (m_videoSource) {
      trace(1, L" CloseDevices:: m_videoSource\n");
      m_videoSource->Shutdown();
      m_videoSource.reset();
    }
    trace(1, L" CloseDevices:: source_reader_mutex - lock\n");
    trace(1, L" CloseDevices:: m_videoSourceReader3 \n");
    // The readers go with their camera, now that its source is shut down.
    // A release joins the reader's worker, which never takes
    // source_reader_mutex.
    engine_.m_videoSourceReader.reset();
    engine_.retiredReaders.clear();
  }
  trace(1, L" CloseDevices:: source_reader_mutex - unlock\n");
  {
    // A sample handler still at work calls the callback under mtx.
    MutexLock lock(mtx);
    frameCallback = nullptr;
  }
  trace(1, L" CloseDevices:: callback = NULL\n");
  // A closed camera keeps no spare frame memory.
  framePool.trim(0);
  return true;
}
