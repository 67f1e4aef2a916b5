#include "platform/windows/reader_event_queues.h"

#include <mferror.h>

#include <algorithm>
#include <utility>

namespace lumora::platform {

HRESULT ReaderEventQueues::initialise() {
  ReaderQueue first;
  const HRESULT hr = MFCreateEventQueue(first.queue.put());
  if (SUCCEEDED(hr)) queues_.push_back(std::move(first));
  return hr;
}

ComPtr<IMFMediaEventQueue> ReaderEventQueues::current() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.empty() ? ComPtr<IMFMediaEventQueue>() : queues_.back().queue;
}

HRESULT ReaderEventQueues::getEvent(DWORD flags, IMFMediaEvent** event) {
  const ComPtr<IMFMediaEventQueue> queue = current();
  return queue ? queue->GetEvent(flags, event) : MF_E_SHUTDOWN;
}

HRESULT ReaderEventQueues::beginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queues_.empty()) return MF_E_SHUTDOWN;
    auto known = std::find_if(queues_.begin(), queues_.end(),
                              [&](const ReaderQueue& q) { return q.callback == callback; });
    if (known != queues_.end()) {
      queue = known->queue;
    } else if (queues_.back().callback == nullptr) {
      queues_.back().callback = callback;  // the first reader
      queue = queues_.back().queue;
    } else {
      // A new reader: from now on the events are its.
      ReaderQueue added;
      added.callback = callback;
      const HRESULT hr = MFCreateEventQueue(added.queue.put());
      if (FAILED(hr)) return hr;
      queue = added.queue;
      queues_.push_back(std::move(added));
    }
  }
  return queue->BeginGetEvent(callback, state);
}

HRESULT ReaderEventQueues::endGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  std::vector<ComPtr<IMFMediaEventQueue>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queues_.empty()) return MF_E_SHUTDOWN;
    for (auto q = queues_.rbegin(); q != queues_.rend(); ++q) all.push_back(q->queue);
  }
  // The result belongs to one of the queues; the others refuse it.
  HRESULT hr = E_INVALIDARG;
  for (const ComPtr<IMFMediaEventQueue>& queue : all) {
    hr = queue->EndGetEvent(result, event);
    if (SUCCEEDED(hr)) return hr;
  }
  return hr;
}

HRESULT ReaderEventQueues::queue(MediaEventType type, REFGUID extendedType, HRESULT status,
                                 const PROPVARIANT* value) {
  const ComPtr<IMFMediaEventQueue> queue = current();
  return queue ? queue->QueueEventParamVar(type, extendedType, status, value) : MF_E_SHUTDOWN;
}

HRESULT ReaderEventQueues::queueUnknown(MediaEventType type, IUnknown* value) {
  PROPVARIANT variant;
  PropVariantInit(&variant);
  variant.vt = VT_UNKNOWN;
  variant.punkVal = value;  // the queue copies it (and takes its reference)
  return queue(type, GUID_NULL, S_OK, &variant);
}

bool ReaderEventQueues::firstAnnouncement() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queues_.empty() && !std::exchange(queues_.back().announced, true);
}

HRESULT ReaderEventQueues::expectNewReader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queues_.empty()) return MF_E_SHUTDOWN;
  if (queues_.back().callback == nullptr) return S_OK;  // none has asked yet
  ReaderQueue added;
  const HRESULT hr = MFCreateEventQueue(added.queue.put());
  if (SUCCEEDED(hr)) queues_.push_back(std::move(added));
  return hr;
}

void ReaderEventQueues::shutdown() {
  std::vector<ReaderQueue> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(queues_);
  }
  for (ReaderQueue& q : all) q.queue->Shutdown();
}

}  // namespace lumora::platform
