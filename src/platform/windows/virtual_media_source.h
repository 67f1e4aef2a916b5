// A live media source of our own: one video stream in one uncompressed
// format, whose frames are made as they are asked for, on the platform's
// Media Foundation interfaces, so that the platform's own source reader reads
// it as it reads a camera's source. Frame `n` holds its number in its first
// four bytes, then virtualFrameByte(n, i) at byte i.
//
// The source and its stream are called on the interpreter's thread and the
// reader's workers; each state change and sample request is serialised by
// the source's lock. Freed by their last Release; Shutdown breaks the
// source-stream reference cycle.
#pragma once

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/com_ptr.h"

namespace lumora::platform {

struct VirtualVideoFormat {
  GUID subtype = {};
  UINT32 width = 0;
  UINT32 height = 0;
  UINT32 frameBytes = 0;  // one frame's length
  UINT32 rateNumerator = 30;
  UINT32 rateDenominator = 1;
};

// Byte `index` of frame `number` (past the number itself).
inline uint8_t virtualFrameByte(uint32_t number, size_t index) {
  return static_cast<uint8_t>(index * 7 + number * 13);
}

class VirtualMediaStream;

class VirtualMediaSource final : public IMFMediaSourceEx {
 public:
  static HRESULT create(const VirtualVideoFormat& format, IMFMediaSourceEx** source);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                          const PROPVARIANT* value) override;

  STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
  STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                     const PROPVARIANT* startPosition) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Shutdown() override;

  STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
  STDMETHODIMP GetStreamAttributes(DWORD streamIdentifier, IMFAttributes** attributes) override;
  STDMETHODIMP SetD3DManager(IUnknown* manager) override;

  // The stream's sample request, under the source's lock.
  HRESULT deliverSample(IUnknown* token);

 private:
  enum class State { Stopped, Started, ShutDown };

  explicit VirtualMediaSource(const VirtualVideoFormat& format);
  ~VirtualMediaSource() = default;
  HRESULT initialise();

  std::atomic<ULONG> refCount_{1};
  const VirtualVideoFormat format_;
  std::mutex mutex_;
  State state_ = State::Stopped;
  bool streamAnnounced_ = false;
  uint32_t nextFrame_ = 0;
  ComPtr<IMFMediaEventQueue> events_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFAttributes> streamAttributes_;
  ComPtr<IMFStreamDescriptor> streamDescriptor_;
  ComPtr<VirtualMediaStream> stream_;  // released at Shutdown
};

class VirtualMediaStream final : public IMFMediaStream {
 public:
  VirtualMediaStream(VirtualMediaSource* source, IMFStreamDescriptor* descriptor,
                     IMFMediaEventQueue* events);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
  STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                          const PROPVARIANT* value) override;

  STDMETHODIMP GetMediaSource(IMFMediaSource** source) override;
  STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
  STDMETHODIMP RequestSample(IUnknown* token) override;

  IMFMediaEventQueue* events() const { return events_.get(); }
  // At the source's Shutdown: the stream lets its source go.
  void detach();

 private:
  ~VirtualMediaStream() = default;

  std::atomic<ULONG> refCount_{1};
  std::mutex mutex_;
  ComPtr<VirtualMediaSource> source_;  // null once detached
  ComPtr<IMFStreamDescriptor> descriptor_;
  ComPtr<IMFMediaEventQueue> events_;
};

}  // namespace lumora::platform
