// The event queues of a media source (or its stream) when more than one
// source reader reads it in turn. A format change makes the engine build a
// new reader on the same source and keep the replaced one, unused, until the
// close (docs/windows.md); the replaced reader still waits for the source's
// next event, and a queue serves one waiting caller only, so a single queue
// would hand the new reader's events to the old one. Here each reader's
// callback gets a queue of its own, and events go to the queue of the
// callback that asked last for the first time (the newest reader); an older
// reader's wait stays pending until the shutdown ends it.
//
// Any thread; its own lock, never held while a queue calls back.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"

namespace lumora::platform {

class ReaderEventQueues {
 public:
  HRESULT initialise();

  HRESULT getEvent(DWORD flags, IMFMediaEvent** event);
  HRESULT beginGetEvent(IMFAsyncCallback* callback, IUnknown* state);
  HRESULT endGetEvent(IMFAsyncResult* result, IMFMediaEvent** event);
  // To the newest reader's queue.
  HRESULT queue(MediaEventType type, REFGUID extendedType, HRESULT status,
                const PROPVARIANT* value);
  HRESULT queueUnknown(MediaEventType type, IUnknown* value);
  // Whether the newest reader has not been told of the stream yet (a new
  // stream to it, not an updated one); true once per reader.
  bool firstAnnouncement();
  // A new reader is about to ask (a stream announced to it as new): events
  // from now on wait in a queue of their own for the next callback not seen
  // before.
  HRESULT expectNewReader();
  void shutdown();

 private:
  struct ReaderQueue {
    IMFAsyncCallback* callback = nullptr;  // identity only; null before a reader asked
    ComPtr<IMFMediaEventQueue> queue;
    bool announced = false;
  };
  ComPtr<IMFMediaEventQueue> current();

  std::mutex mutex_;
  std::vector<ReaderQueue> queues_;  // the newest last
};

}  // namespace lumora::platform
