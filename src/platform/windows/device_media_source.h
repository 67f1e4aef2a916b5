// A live media source of our own over a provider's CaptureDevice (a virtual
// camera on Windows): one video stream whose media types are the device's
// native formats, its current type the device's, on the platform's Media
// Foundation interfaces, so that the platform's own source reader reads it
// as it reads a camera's source. The source also answers for the camera's
// controls (IAMVideoProcAmp, IAMCameraControl), as a camera's source does.
//
// A start applies the type the reader set on the stream descriptor to the
// device and starts its stream; each sample request is answered by a worker
// thread of the source's own, which waits for the device's next frame and
// hands it over in a sample whose buffer is the device's frame itself (no
// copy). Stop ends the device's stream and drops the requests; Shutdown
// joins the worker and lets the device go. Called on the interpreter's
// thread and the reader's workers; freed by its last Release.
#pragma once

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/provider/provider.h"
#include "platform/windows/reader_event_queues.h"

namespace lumora::platform {

// The media subtype of a FourCC code (the pixel-format table's subtype).
GUID subtypeOfFourcc(uint32_t fourcc);

class DeviceMediaStream;

class DeviceMediaSource final : public IMFMediaSourceEx {
 public:
  // Takes the device; E_INVALIDARG when it has no format.
  static HRESULT create(std::unique_ptr<CaptureDevice> device, IMFMediaSourceEx** source);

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

  // The stream's sample request.
  HRESULT requestSample(IUnknown* token);
  // The control interfaces' calls; MF_E_SHUTDOWN once shut down.
  HRESULT getControl(ControlSet set, long property, long* value, long* flags);
  HRESULT getControlRange(ControlSet set, long property, ControlRange* range);
  HRESULT setControl(ControlSet set, long property, long value, long flags);

 private:
  enum class State { Stopped, Started, ShutDown };

  explicit DeviceMediaSource(std::unique_ptr<CaptureDevice> device);
  ~DeviceMediaSource();
  HRESULT initialise();
  void serveRequests();
  void endWorker();

  std::atomic<ULONG> refCount_{1};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<CaptureDevice> device_;  // released at Shutdown
  std::vector<VideoFormat> formats_;
  State state_ = State::Stopped;
  uint64_t run_ = 0;  // advanced by every start and stop
  // A failure of the run's stream start, or of its frames: answered to the
  // next request, once.
  HRESULT runError_ = S_OK;
  std::deque<ComPtr<IUnknown>> requests_;  // the tokens, null ones too
  ReaderEventQueues events_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFAttributes> streamAttributes_;
  ComPtr<IMFStreamDescriptor> streamDescriptor_;
  ComPtr<DeviceMediaStream> stream_;  // released at Shutdown
  std::thread worker_;
};

class DeviceMediaStream final : public IMFMediaStream {
 public:
  DeviceMediaStream(DeviceMediaSource* source, IMFStreamDescriptor* descriptor);
  HRESULT initialise() { return events_.initialise(); }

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

  ReaderEventQueues& events() { return events_; }
  // At the source's Shutdown: the stream lets its source go.
  void detach();

 private:
  ~DeviceMediaStream() = default;

  std::atomic<ULONG> refCount_{1};
  std::mutex mutex_;
  ComPtr<DeviceMediaSource> source_;  // null once detached
  ComPtr<IMFStreamDescriptor> descriptor_;
  ReaderEventQueues events_;
};

}  // namespace lumora::platform
