#include "platform/windows/virtual_media_source.h"

#include <cstring>
#include <new>

namespace lumora::platform {
namespace {

// Sample times count 100-ns units.
constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr DWORD kStreamIdentifier = 0;
constexpr size_t kFrameNumberBytes = sizeof(uint32_t);

HRESULT queueUnknown(IMFMediaEventQueue* queue, MediaEventType type, IUnknown* value) {
  PROPVARIANT variant;
  PropVariantInit(&variant);
  variant.vt = VT_UNKNOWN;
  variant.punkVal = value;  // the queue copies it (and takes its reference)
  return queue->QueueEventParamVar(type, GUID_NULL, S_OK, &variant);
}

HRESULT queueEmpty(IMFMediaEventQueue* queue, MediaEventType type) {
  return queue->QueueEventParamVar(type, GUID_NULL, S_OK, nullptr);
}

HRESULT makeMediaType(const VirtualVideoFormat& format, IMFMediaType** type) {
  ComPtr<IMFMediaType> made;
  HRESULT hr = MFCreateMediaType(made.put());
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_SUBTYPE, format.subtype);
  if (SUCCEEDED(hr))
    hr = MFSetAttributeSize(made.get(), MF_MT_FRAME_SIZE, format.width, format.height);
  if (SUCCEEDED(hr)) {
    hr = MFSetAttributeRatio(made.get(), MF_MT_FRAME_RATE, format.rateNumerator,
                             format.rateDenominator);
  }
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(made.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, format.frameBytes);
  if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) *type = made.detach();
  return hr;
}

}  // namespace

HRESULT VirtualMediaSource::create(const VirtualVideoFormat& format, IMFMediaSourceEx** source) {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  if (format.width == 0 || format.height == 0 || format.frameBytes < kFrameNumberBytes ||
      format.rateNumerator == 0 || format.rateDenominator == 0) {
    return E_INVALIDARG;
  }
  auto made = ComPtr<VirtualMediaSource>::adopt(new (std::nothrow) VirtualMediaSource(format));
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->initialise();
  if (FAILED(hr)) return hr;
  *source = made.detach();
  return S_OK;
}

VirtualMediaSource::VirtualMediaSource(const VirtualVideoFormat& format) : format_(format) {}

HRESULT VirtualMediaSource::initialise() {
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateEventQueue(events_.put());
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(attributes_.put(), 1);
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(streamAttributes_.put(), 1);
  if (SUCCEEDED(hr)) hr = makeMediaType(format_, type.put());
  IMFMediaType* types[] = {type.get()};
  if (SUCCEEDED(hr))
    hr = MFCreateStreamDescriptor(kStreamIdentifier, 1, types, streamDescriptor_.put());
  ComPtr<IMFMediaTypeHandler> handler;
  if (SUCCEEDED(hr)) hr = streamDescriptor_->GetMediaTypeHandler(handler.put());
  if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(type.get());
  ComPtr<IMFMediaEventQueue> streamEvents;
  if (SUCCEEDED(hr)) hr = MFCreateEventQueue(streamEvents.put());
  if (FAILED(hr)) return hr;
  stream_ = ComPtr<VirtualMediaStream>::adopt(
      new (std::nothrow) VirtualMediaStream(this, streamDescriptor_.get(), streamEvents.get()));
  return stream_ ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP VirtualMediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaSourceEx) {
    *ppv = static_cast<IMFMediaSourceEx*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) VirtualMediaSource::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) VirtualMediaSource::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP VirtualMediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
    events = events_;
  }
  return events->GetEvent(flags, event);  // may block: not under the lock
}

STDMETHODIMP VirtualMediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return events_->BeginGetEvent(callback, state);
}

STDMETHODIMP VirtualMediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return events_->EndGetEvent(result, event);
}

STDMETHODIMP VirtualMediaSource::QueueEvent(MediaEventType type, REFGUID extendedType,
                                            HRESULT status, const PROPVARIANT* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

STDMETHODIMP VirtualMediaSource::GetCharacteristics(DWORD* characteristics) {
  if (characteristics == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

STDMETHODIMP VirtualMediaSource::CreatePresentationDescriptor(
    IMFPresentationDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  IMFStreamDescriptor* streams[] = {streamDescriptor_.get()};
  ComPtr<IMFPresentationDescriptor> made;
  HRESULT hr = MFCreatePresentationDescriptor(1, streams, made.put());
  if (SUCCEEDED(hr)) hr = made->SelectStream(0);
  if (SUCCEEDED(hr)) *descriptor = made.detach();
  return hr;
}

STDMETHODIMP VirtualMediaSource::Start(IMFPresentationDescriptor* descriptor,
                                       const GUID* timeFormat, const PROPVARIANT* startPosition) {
  if (descriptor == nullptr || startPosition == nullptr) return E_INVALIDARG;
  if (timeFormat != nullptr && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  // The stream, new to the reader at the first start, then updated.
  HRESULT hr = queueUnknown(events_.get(), streamAnnounced_ ? MEUpdatedStream : MENewStream,
                            static_cast<IMFMediaStream*>(stream_.get()));
  if (FAILED(hr)) return hr;
  streamAnnounced_ = true;
  state_ = State::Started;
  PROPVARIANT now;
  PropVariantInit(&now);
  now.vt = VT_I8;
  now.hVal.QuadPart = 0;  // a live source starts at its present
  hr = events_->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &now);
  if (SUCCEEDED(hr))
    hr = stream_->events()->QueueEventParamVar(MEStreamStarted, GUID_NULL, S_OK, &now);
  return hr;
}

STDMETHODIMP VirtualMediaSource::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  state_ = State::Stopped;
  HRESULT hr = queueEmpty(stream_->events(), MEStreamStopped);
  if (SUCCEEDED(hr)) hr = queueEmpty(events_.get(), MESourceStopped);
  return hr;
}

// A live source has no paused state: the frames it did not send are gone.
STDMETHODIMP VirtualMediaSource::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::ShutDown ? MF_E_SHUTDOWN : MF_E_INVALID_STATE_TRANSITION;
}

STDMETHODIMP VirtualMediaSource::Shutdown() {
  ComPtr<VirtualMediaStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
    state_ = State::ShutDown;
    events_->Shutdown();
    stream = std::move(stream_);
  }
  stream->events()->Shutdown();
  stream->detach();  // the cycle between the two ends here
  return S_OK;
}

STDMETHODIMP VirtualMediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  *attributes = ComPtr<IMFAttributes>(attributes_).detach();
  return S_OK;
}

STDMETHODIMP VirtualMediaSource::GetStreamAttributes(DWORD streamIdentifier,
                                                     IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (streamIdentifier != kStreamIdentifier) return MF_E_INVALIDSTREAMNUMBER;
  *attributes = ComPtr<IMFAttributes>(streamAttributes_).detach();
  return S_OK;
}

// Frames are made in system memory; a Direct3D manager has nothing to do.
STDMETHODIMP VirtualMediaSource::SetD3DManager(IUnknown*) {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::ShutDown ? MF_E_SHUTDOWN : S_OK;
}

HRESULT VirtualMediaSource::deliverSample(IUnknown* token) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (state_ != State::Started) return MF_E_MEDIA_SOURCE_WRONGSTATE;
  const uint32_t number = nextFrame_++;

  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(format_.frameBytes, buffer.put());
  BYTE* bytes = nullptr;
  if (SUCCEEDED(hr)) hr = buffer->Lock(&bytes, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  std::memcpy(bytes, &number, kFrameNumberBytes);
  for (size_t i = kFrameNumberBytes; i < format_.frameBytes; ++i)
    bytes[i] = virtualFrameByte(number, i);
  buffer->Unlock();
  hr = buffer->SetCurrentLength(format_.frameBytes);

  ComPtr<IMFSample> sample;
  if (SUCCEEDED(hr)) hr = MFCreateSample(sample.put());
  if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.get());
  const LONGLONG duration =
      kUnitsPerSecond * format_.rateDenominator / static_cast<LONGLONG>(format_.rateNumerator);
  if (SUCCEEDED(hr)) hr = sample->SetSampleTime(duration * number);
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(duration);
  if (SUCCEEDED(hr) && token != nullptr) hr = sample->SetUnknown(MFSampleExtension_Token, token);
  if (SUCCEEDED(hr)) hr = queueUnknown(stream_->events(), MEMediaSample, sample.get());
  return hr;
}

VirtualMediaStream::VirtualMediaStream(VirtualMediaSource* source, IMFStreamDescriptor* descriptor,
                                       IMFMediaEventQueue* events)
    : source_(source), descriptor_(descriptor), events_(events) {}

STDMETHODIMP VirtualMediaStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream) {
    *ppv = static_cast<IMFMediaStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) VirtualMediaStream::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) VirtualMediaStream::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

// The queue answers MF_E_SHUTDOWN itself once the source shut it down.
STDMETHODIMP VirtualMediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return events_->GetEvent(flags, event);
}

STDMETHODIMP VirtualMediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return events_->BeginGetEvent(callback, state);
}

STDMETHODIMP VirtualMediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return events_->EndGetEvent(result, event);
}

STDMETHODIMP VirtualMediaStream::QueueEvent(MediaEventType type, REFGUID extendedType,
                                            HRESULT status, const PROPVARIANT* value) {
  return events_->QueueEventParamVar(type, extendedType, status, value);
}

STDMETHODIMP VirtualMediaStream::GetMediaSource(IMFMediaSource** source) {
  if (source == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_) return MF_E_SHUTDOWN;
  return source_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

STDMETHODIMP VirtualMediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_) return MF_E_SHUTDOWN;
  *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_).detach();
  return S_OK;
}

STDMETHODIMP VirtualMediaStream::RequestSample(IUnknown* token) {
  ComPtr<VirtualMediaSource> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = source_;
  }
  return source ? source->deliverSample(token) : MF_E_SHUTDOWN;
}

void VirtualMediaStream::detach() {
  ComPtr<VirtualMediaSource> source;
  std::lock_guard<std::mutex> lock(mutex_);
  source = std::move(source_);  // released after the lock, with the last reference maybe
}

}  // namespace lumora::platform
