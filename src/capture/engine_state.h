// Process-wide state of the capture engine, shared by every operation of the
// one camera object. Created at library load and destroyed at unload by the
// module state (ops/module_state.cpp); the reader goes first.
#pragma once

#include <atomic>
#include <new>
#include <vector>

#include "base/mutex.h"
#include "capture/reader_slot.h"
#include "capture/zorvik_devices.h"
#include "platform/com/com_ptr.h"
#include "platform/platform.h"

// Room for the wide copy of a requested device path.
constexpr size_t kDevicePathWChars = 500;

struct EngineState {
  EngineState() = default;
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
  // A reader still streaming would call into the camera and this state while
  // they are destroyed: its release joins its worker first.
  ~EngineState() {
    v4l_streamStarted.store(false);
    m_videoSourceReader.reset();
  }

  // In a fork()ed child, on its only thread: forgets the inherited reader and
  // frame event without touching them (their threads and locks belong to the
  // parent), as if no camera had been opened.
  void forgetAfterFork() {
    v4l_streamStarted.store(false);
    m_videoSourceReader.abandon();
    frameWaitEvent.store(nullptr);
    // A thread of the parent may have held it at the fork.
    new (&source_reader_mutex) Mutex();
  }

  // Serialises the stop sequence of the stream with the release of the media source.
  Mutex source_reader_mutex;
  // The reader of the open camera, asynchronous, with the camera as callback.
  ReaderSlot m_videoSourceReader;
  // Readers replaced by a format change, on a platform where releasing one
  // would shut the camera's source down: no call is made on them, and they
  // are released once CloseDevice has shut the source down.
  std::vector<ComPtr<IMFSourceReader>> retiredReaders;
  // True from a successful start of streaming until the next stop.
  std::atomic<bool> v4l_streamStarted{false};
  // Auto-reset event by which the sample handler tells getframe a frame is ready.
  std::atomic<HANDLE> frameWaitEvent{nullptr};
  void* notificationCallback = nullptr;
  wchar_t devicePathW[kDevicePathWChars] = {};
};
