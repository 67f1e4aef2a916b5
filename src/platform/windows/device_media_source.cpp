/*
 * Presents a capture device to Media Foundation as a live source with one stream. Start sets the
 * type the reader chose and starts the device; each sample request passes from the stream to the
 * source's queue, where one worker thread waits for a frame, wraps the lent memory in a sample
 * without copying and queues it as a stream event. The source's mutex guards the state, the
 * requests, the run number and the run's error, and is let go while the worker waits for a frame.
 * Source and stream hold each other, so Shutdown must be called to free them.
 */
#include "platform/windows/device_media_source.h"

// clang-format off
#include <dshow.h>
#include <strmif.h>
// clang-format on

#include <chrono>
#include <new>
#include <utility>

#include "base/pixel_format_table.h"
#include "platform/system/faults.h"
#include "platform/windows/sample_attributes.h"

namespace lumora::platform {
namespace {

// The one stream's identifier: given to its descriptor and compared in GetStreamAttributes.
constexpr DWORD kStreamIdentifier = 0;
// How long the worker waits for a frame before it looks at its requests
// again; a stop or shutdown interrupts the wait at once.
constexpr std::chrono::milliseconds kWaitSlice(200);
// A rate of 0/n or n/0 describes no pace; such a stream's samples last as
// long as one at this rate.
constexpr LONGLONG kFallbackFramesPerSecond = 30;
constexpr LONGLONG kUnitsPerSecond = 10000000;  // sample times count 100 ns
using Ticks100ns = std::chrono::duration<LONGLONG, std::ratio<1, kUnitsPerSecond>>;

// How long one frame lasts, in 100 ns units, rounded down. Multiplying before dividing keeps the
// precision: 30000/1001 gives 10000000 * 1001 / 30000 = 333666, where dividing first would give
// 333 * 1001 = 333333. A zero on either side takes the fallback, 10000000 / 30 = 333333, which
// also avoids a division by zero.
LONGLONG sampleDuration(const VideoFormat& format) {
  if (format.rateNumerator == 0 || format.rateDenominator == 0) {
    return kUnitsPerSecond / kFallbackFramesPerSecond;
  }
  return kUnitsPerSecond * format.rateDenominator / format.rateNumerator;
}

// Each step runs only while the ones before it succeeded, so the first failure is the one
// returned; *type is written only on full success, and the caller then owns the reference.
HRESULT makeMediaType(const VideoFormat& format, IMFMediaType** type) {
  ComPtr<IMFMediaType> made;
  HRESULT hr = MFCreateMediaType(made.put());
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = made->SetGUID(MF_MT_SUBTYPE, subtypeOfFourcc(format.fourcc));
  if (SUCCEEDED(hr))
    hr = MFSetAttributeSize(made.get(), MF_MT_FRAME_SIZE, format.width, format.height);
  if (SUCCEEDED(hr)) {
    hr = MFSetAttributeRatio(made.get(), MF_MT_FRAME_RATE, format.rateNumerator,
                             format.rateDenominator);
  }
  if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(made.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  // The fixed sample size is stated only for a format that has a row in the table and a frame size
  // other than zero. The attribute holds 32 bits, so a larger size is left out rather than cut
  // short.
  const PixelFormatInfo* row = pixelFormatBySubtype(format.fourcc);
  const uint64_t frameBytes = row ? uncompressedFrameBytes(*row, format.width, format.height) : 0;
  if (SUCCEEDED(hr) && frameBytes != 0 && frameBytes <= UINT32_MAX) {
    hr = made->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = made->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(frameBytes));
  }
  if (SUCCEEDED(hr)) *type = made.detach();
  return hr;
}

// The format a media type names, as the device lists its formats.
HRESULT formatOfType(IMFMediaType* type, VideoFormat* format) {
  GUID subtype = GUID_NULL;
  UINT32 width = 0;
  UINT32 height = 0;
  UINT32 numerator = 0;
  UINT32 denominator = 0;
  // All three attributes must be present: a type without a size or a rate fails here, and the
  // caller's format stays as it was.
  HRESULT hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
  if (SUCCEEDED(hr)) hr = MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
  if (SUCCEEDED(hr)) hr = MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
  if (FAILED(hr)) return hr;
  // The reverse of subtypeOfFourcc: the first field of the subtype carries the fourcc.
  format->fourcc = static_cast<uint32_t>(subtype.Data1);
  format->width = width;
  format->height = height;
  format->rateNumerator = numerator;
  format->rateDenominator = denominator;
  return S_OK;
}

// The type the reader chose for the stream, as it stands on the stream
// descriptor of a start's presentation descriptor.
HRESULT chosenFormat(IMFPresentationDescriptor* descriptor, VideoFormat* format) {
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> stream;
  // Index 0 is the one stream that CreatePresentationDescriptor puts in.
  HRESULT hr = descriptor->GetStreamDescriptorByIndex(0, &selected, stream.put());
  ComPtr<IMFMediaTypeHandler> handler;
  if (SUCCEEDED(hr)) hr = stream->GetMediaTypeHandler(handler.put());
  ComPtr<IMFMediaType> type;
  if (SUCCEEDED(hr)) hr = handler->GetCurrentMediaType(type.put());
  if (SUCCEEDED(hr)) hr = formatOfType(type.get(), format);
  return hr;
}

// A frame the device lent, as a media buffer: its bytes are the device's,
// given back when the buffer is freed. Read only; any thread.
class LeaseBuffer final : public IMFMediaBuffer {
 public:
  // The length is read through lease_, because the parameter has been moved from by then. Members
  // are initialised in the order they are declared, so lease_ must stay declared before length_.
  explicit LeaseBuffer(std::unique_ptr<FrameLease> lease)
      : lease_(std::move(lease)), length_(lease_->length()) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
      *ppv = static_cast<IMFMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The result is kept in a local, since refCount_ is gone once the object has deleted itself.
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

  // Hands out the lent memory itself, with no copy, so the pointer holds only as long as the
  // buffer does. The two lengths are optional, as the interface allows.
  STDMETHODIMP Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
    if (buffer == nullptr) return E_POINTER;
    // The bytes are the device's to write; a reader only reads them.
    *buffer = const_cast<BYTE*>(lease_->data());
    if (maxLength != nullptr) *maxLength = lease_->capacity();
    if (currentLength != nullptr) *currentLength = length_;
    return S_OK;
  }
  // Lock takes nothing that would have to be given back; the frame stays lent until the last
  // Release.
  STDMETHODIMP Unlock() override { return S_OK; }
  STDMETHODIMP GetCurrentLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  // Changes only the length that is reported, not the bytes; a length beyond the lease's capacity
  // is refused and the old one stays.
  STDMETHODIMP SetCurrentLength(DWORD length) override {
    if (length > lease_->capacity()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = lease_->capacity();
    return S_OK;
  }

 private:
  // Private, so that only Release can end the buffer: it can be neither deleted from outside nor
  // put on the stack.
  ~LeaseBuffer() = default;

  // Starts at one for the creator, which must adopt the pointer without another AddRef.
  std::atomic<ULONG> refCount_{1};
  const std::unique_ptr<FrameLease> lease_;
  std::atomic<DWORD> length_;
};

// Takes the lease over: once the buffer holds it, the frame goes back when the last reference to
// the buffer goes, which on a failure here is at return. *sample is written only on success.
HRESULT makeSample(std::unique_ptr<FrameLease> lease, LONGLONG duration, IUnknown* token,
                   IMFSample** sample) {
  // Both times are read before the lease moves into the buffer; afterwards the pointer here is
  // empty.
  const LONGLONG time = lease->timestamp100ns();
  const auto captured = lease->captureTime();
  auto buffer = ComPtr<IMFMediaBuffer>::adopt(new (std::nothrow) LeaseBuffer(std::move(lease)));
  if (!buffer) return E_OUTOFMEMORY;
  ComPtr<IMFSample> made;
  HRESULT hr = MFCreateSample(made.put());
  if (SUCCEEDED(hr)) hr = made->AddBuffer(buffer.get());
  if (SUCCEEDED(hr)) hr = made->SetSampleTime(time);
  if (SUCCEEDED(hr)) hr = made->SetSampleDuration(duration);
  // The steady clock is the performance counter's on Windows.
  if (SUCCEEDED(hr) && captured) {
    // Counts 100 ns ticks since the clock's epoch, so 1.5 s becomes 15000000. A frame without a
    // capture time gets no such attribute.
    const LONGLONG stamp =
        std::chrono::duration_cast<Ticks100ns>(captured->time_since_epoch()).count();
    hr = made->SetUINT64(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(stamp));
  }
  // The token lets the reader match the sample to its request; a request made without one gets a
  // sample without one.
  if (SUCCEEDED(hr) && token != nullptr) hr = made->SetUnknown(MFSampleExtension_Token, token);
  if (SUCCEEDED(hr)) *sample = made.detach();
  return hr;
}

// One of the source's two control interfaces, a face of its own (both have
// the same methods, for different control sets). Holds the source.
template <typename Interface, ControlSet kSet>
class ControlFace final : public Interface {
 public:
  explicit ControlFace(DeviceMediaSource* source) : source_(source) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == __uuidof(Interface)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    // Everything else, IUnknown included, is answered by the source, so a face and its source show
    // the same COM identity.
    return source_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetRange(long property, long* min, long* max, long* step, long* defaultValue,
                        long* capsFlags) override {
    // All five results are required, and they are written only after the device has answered, so a
    // failed call leaves the caller's values alone.
    if (!min || !max || !step || !defaultValue || !capsFlags) return E_POINTER;
    ControlRange range;
    // The fault check comes first: when it fails, its code is the answer and the device is not
    // asked. Set and Get do the same.
    HRESULT hr = faults::check(faults::Call::ControlGetRange);
    if (SUCCEEDED(hr)) hr = source_->getControlRange(kSet, property, &range);
    if (FAILED(hr)) return hr;
    *min = range.min;
    *max = range.max;
    *step = range.step;
    *defaultValue = range.defaultValue;
    *capsFlags = range.capsFlags;
    return S_OK;
  }
  STDMETHODIMP Set(long property, long value, long flags) override {
    const HRESULT fault = faults::check(faults::Call::ControlSet);
    return FAILED(fault) ? fault : source_->setControl(kSet, property, value, flags);
  }
  STDMETHODIMP Get(long property, long* value, long* flags) override {
    if (value == nullptr || flags == nullptr) return E_POINTER;
    const HRESULT fault = faults::check(faults::Call::ControlGet);
    return FAILED(fault) ? fault : source_->getControl(kSet, property, value, flags);
  }

 private:
  ~ControlFace() = default;

  std::atomic<ULONG> refCount_{1};
  const ComPtr<DeviceMediaSource> source_;
};

using VideoProcAmpFace = ControlFace<IAMVideoProcAmp, ControlSet::VideoProcAmp>;
using CameraControlFace = ControlFace<IAMCameraControl, ControlSet::CameraControl>;

}  // namespace

GUID subtypeOfFourcc(uint32_t fourcc) {
  // For example, the fourcc of NV12, 0x3231564E, gives MFVideoFormat_NV12.
  GUID subtype = MFVideoFormat_YUY2;  // the standard base, with its first field replaced
  subtype.Data1 = fourcc;
  return subtype;
}

// Takes the device over whether or not it succeeds. On success the caller owns the one reference
// to a source that is ready to start, its worker already waiting.
HRESULT DeviceMediaSource::create(std::unique_ptr<CaptureDevice> device,
                                  IMFMediaSourceEx** source) {
  if (source == nullptr) return E_POINTER;
  *source = nullptr;
  if (!device) return E_INVALIDARG;
  auto made =
      ComPtr<DeviceMediaSource>::adopt(new (std::nothrow) DeviceMediaSource(std::move(device)));
  if (!made) return E_OUTOFMEMORY;
  const HRESULT hr = made->initialise();
  if (FAILED(hr)) {
    // Releasing the pointer alone might not free the source: the stream, if it was made, holds a
    // reference back, and only Shutdown breaks that cycle and joins the worker.
    made->Shutdown();
    return hr;
  }
  *source = made.detach();
  return S_OK;
}

// The formats are read through device_, since the parameter has been moved from, so device_ must
// be declared before formats_.
DeviceMediaSource::DeviceMediaSource(std::unique_ptr<CaptureDevice> device)
    : device_(std::move(device)), formats_(device_->nativeFormats()) {}

DeviceMediaSource::~DeviceMediaSource() {
  // The worker uses the source through a plain pointer, and destroying a thread that is still
  // joinable ends the process, so it is joined first.
  endWorker();
}

// Builds the parts in the order they need each other: event queue, attributes, types, stream
// descriptor, stream, and the worker last, because it uses the others. After a failure the caller
// must run Shutdown, as create does.
HRESULT DeviceMediaSource::initialise() {
  if (formats_.empty()) return E_INVALIDARG;
  HRESULT hr = events_.initialise();
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(attributes_.put(), 1);
  if (SUCCEEDED(hr)) hr = MFCreateAttributes(streamAttributes_.put(), 1);
  // The first vector owns the types; the second lists the same ones as plain pointers, the form
  // that MFCreateStreamDescriptor takes. The owners must outlive that call.
  std::vector<ComPtr<IMFMediaType>> types(formats_.size());
  std::vector<IMFMediaType*> typeList;
  for (size_t i = 0; SUCCEEDED(hr) && i < formats_.size(); ++i) {
    hr = makeMediaType(formats_[i], types[i].put());
    typeList.push_back(types[i].get());
  }
  if (SUCCEEDED(hr)) {
    hr = MFCreateStreamDescriptor(kStreamIdentifier, static_cast<DWORD>(typeList.size()),
                                  typeList.data(), streamDescriptor_.put());
  }
  // The device's current format is the stream's current type.
  VideoFormat current;
  if (SUCCEEDED(hr)) hr = device_->currentFormat(&current);
  ComPtr<IMFMediaType> currentType;
  if (SUCCEEDED(hr)) hr = makeMediaType(current, currentType.put());
  ComPtr<IMFMediaTypeHandler> handler;
  if (SUCCEEDED(hr)) hr = streamDescriptor_->GetMediaTypeHandler(handler.put());
  if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(currentType.get());
  if (FAILED(hr)) return hr;
  // From here source and stream hold each other until detach is called.
  stream_ = ComPtr<DeviceMediaStream>::adopt(new (std::nothrow)
                                                 DeviceMediaStream(this, streamDescriptor_.get()));
  if (!stream_) return E_OUTOFMEMORY;
  hr = stream_->initialise();
  if (FAILED(hr)) return hr;
  // A thread that cannot be started throws, and an exception must not leave through a COM call.
  // The worker takes no reference to the source, or the source could never reach a count of zero
  // while it runs.
  try {
    worker_ = std::thread([this] { serveRequests(); });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP DeviceMediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaSource ||
      riid == IID_IMFMediaSourceEx) {
    *ppv = static_cast<IMFMediaSourceEx*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == IID_IAMVideoProcAmp || riid == IID_IAMCameraControl) {
    // Only the two control interfaces go through the fault check; the media source interfaces are
    // answered above.
    const HRESULT fault = faults::check(faults::Call::QueryInterface);
    if (FAILED(fault)) return fault;
  }
  // Each request makes a new face, whose first reference belongs to the caller, so there is no
  // AddRef here.
  if (riid == IID_IAMVideoProcAmp) {
    *ppv = static_cast<IAMVideoProcAmp*>(new (std::nothrow) VideoProcAmpFace(this));
    return *ppv ? S_OK : E_OUTOFMEMORY;
  }
  if (riid == IID_IAMCameraControl) {
    *ppv = static_cast<IAMCameraControl*>(new (std::nothrow) CameraControlFace(this));
    return *ppv ? S_OK : E_OUTOFMEMORY;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DeviceMediaSource::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) DeviceMediaSource::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

// The queues answer MF_E_SHUTDOWN themselves once shut down; a wait for an
// event is not under the source's lock.
STDMETHODIMP DeviceMediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return events_.getEvent(flags, event);
}

STDMETHODIMP DeviceMediaSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return events_.beginGetEvent(callback, state);
}

STDMETHODIMP DeviceMediaSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return events_.endGetEvent(result, event);
}

STDMETHODIMP DeviceMediaSource::QueueEvent(MediaEventType type, REFGUID extendedType,
                                           HRESULT status, const PROPVARIANT* value) {
  return events_.queue(type, extendedType, status, value);
}

STDMETHODIMP DeviceMediaSource::GetCharacteristics(DWORD* characteristics) {
  if (characteristics == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  *characteristics = MFMEDIASOURCE_IS_LIVE;
  return S_OK;
}

STDMETHODIMP DeviceMediaSource::CreatePresentationDescriptor(
    IMFPresentationDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  IMFStreamDescriptor* streams[] = {streamDescriptor_.get()};
  ComPtr<IMFPresentationDescriptor> made;
  // Each presentation descriptor is built around the same stream descriptor, with its stream
  // selected from the start.
  HRESULT hr = MFCreatePresentationDescriptor(1, streams, made.put());
  if (SUCCEEDED(hr)) hr = made->SelectStream(0);
  if (SUCCEEDED(hr)) *descriptor = made.detach();
  return hr;
}

STDMETHODIMP DeviceMediaSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                      const PROPVARIANT* startPosition) {
  if (descriptor == nullptr || startPosition == nullptr) return E_INVALIDARG;
  // No time format, or GUID_NULL, means 100 ns units, the one format taken here.
  if (timeFormat != nullptr && *timeFormat != GUID_NULL) return MF_E_UNSUPPORTED_TIME_FORMAT;
  VideoFormat chosen;
  HRESULT hr = chosenFormat(descriptor, &chosen);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  VideoFormat current;
  hr = device_->currentFormat(&current);
  if (FAILED(hr)) return hr;
  // A start while started (a reader may start twice) goes on as it is,
  // with the requests it has, unless another type was chosen meanwhile.
  const bool restart = state_ != State::Started || !(current == chosen);
  if (restart) {
    if (state_ == State::Started) {
      // The worker may be waiting for a frame without the lock; this ends its wait before the
      // stream is stopped.
      device_->interruptWait();
      device_->stopStreaming();
    }
    if (!(current == chosen)) hr = device_->setFormat(chosen);
    if (FAILED(hr)) return hr;
    // A stream that cannot start (no bandwidth, busy, unplugged) is the
    // run's failure, which the next sample request answers, as a camera's
    // stream reports it.
    runError_ = faults::check(faults::Call::StartStreaming);
    if (SUCCEEDED(runError_)) runError_ = device_->startStreaming();
    // A new number marks a frame still awaited from the run before as stale; the worker compares
    // it after its wait.
    ++run_;
  }
  // The stream is new to a reader at its first start, then updated.
  const bool newReader = events_.firstAnnouncement();
  // The stream's queue is prepared before the announcement below, since a reader may turn to the
  // stream as soon as it sees that event.
  if (newReader) hr = stream_->events().expectNewReader();
  if (SUCCEEDED(hr)) {
    hr = events_.queueUnknown(newReader ? MENewStream : MEUpdatedStream,
                              static_cast<IMFMediaStream*>(stream_.get()));
  }
  if (FAILED(hr)) return hr;
  // The worker cannot act on this before the lock is released at return, so the start events are
  // queued ahead of the run's first sample.
  state_ = State::Started;
  PROPVARIANT now;
  PropVariantInit(&now);
  now.vt = VT_I8;
  now.hVal.QuadPart = 0;  // a live source starts at its present
  hr = events_.queue(MESourceStarted, GUID_NULL, S_OK, &now);
  if (SUCCEEDED(hr)) hr = stream_->events().queue(MEStreamStarted, GUID_NULL, S_OK, &now);
  // Requests kept across a change of type are already in the queue, so the worker is woken for
  // them.
  wake_.notify_all();
  return hr;
}

STDMETHODIMP DeviceMediaSource::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  state_ = State::Stopped;
  // The state alone would not do: if the worker waits in run 4 and a stop and a start follow at
  // once, it finds the source started again, but in run 6, and drops the old frame.
  ++run_;
  // Requests not yet served are dropped without an answer of their own; the stopped events tell
  // the reader.
  requests_.clear();
  device_->interruptWait();
  device_->stopStreaming();
  HRESULT hr = stream_->events().queue(MEStreamStopped, GUID_NULL, S_OK, nullptr);
  if (SUCCEEDED(hr)) hr = events_.queue(MESourceStopped, GUID_NULL, S_OK, nullptr);
  return hr;
}

// A live source has no paused state: the frames it did not send are gone.
STDMETHODIMP DeviceMediaSource::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::ShutDown ? MF_E_SHUTDOWN : MF_E_INVALID_STATE_TRANSITION;
}

// The order matters: the state is set first, the worker is joined next, and only then are the
// device and the stream taken apart. A second call answers MF_E_SHUTDOWN.
STDMETHODIMP DeviceMediaSource::Shutdown() {
  ComPtr<DeviceMediaStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
    state_ = State::ShutDown;
    requests_.clear();
    // The worker no longer reaches for stream_: whenever it gets the lock back, it checks the
    // state before it uses the stream.
    stream = std::move(stream_);
  }
  events_.shutdown();
  // Called without the lock, because the worker needs it to see the new state and return; joining
  // while holding it would deadlock.
  endWorker();
  std::unique_ptr<CaptureDevice> device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken only after the join, since the worker uses the device without the lock. From here on
    // the control calls find no device and answer MF_E_SHUTDOWN.
    device = std::move(device_);
  }
  if (device) device->stopStreaming();
  if (stream) {
    stream->events().shutdown();
    stream->detach();  // the cycle between the two ends here
  }
  return S_OK;
}

// Ends the worker for Shutdown and for the destructor; a second call finds the thread no longer
// joinable and does not join again.
void DeviceMediaSource::endWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the change cannot fall between the worker's check of its condition
    // and its sleep, where the wake-up would be lost.
    state_ = State::ShutDown;
    // The device is already gone when the destructor runs after Shutdown.
    if (device_) device_->interruptWait();
  }
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// The caller gets the source's own attribute store, not a copy of its contents, with a reference
// of its own.
STDMETHODIMP DeviceMediaSource::GetSourceAttributes(IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  *attributes = ComPtr<IMFAttributes>(attributes_).detach();
  return S_OK;
}

STDMETHODIMP DeviceMediaSource::GetStreamAttributes(DWORD streamIdentifier,
                                                    IMFAttributes** attributes) {
  if (attributes == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  if (streamIdentifier != kStreamIdentifier) return MF_E_INVALIDSTREAMNUMBER;
  *attributes = ComPtr<IMFAttributes>(streamAttributes_).detach();
  return S_OK;
}

// Frames are made in system memory; a Direct3D manager has nothing to do.
STDMETHODIMP DeviceMediaSource::SetD3DManager(IUnknown*) {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::ShutDown ? MF_E_SHUTDOWN : S_OK;
}

HRESULT DeviceMediaSource::requestSample(IUnknown* token) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::ShutDown) return MF_E_SHUTDOWN;
  // Requests are taken only while started, and Stop clears them, so none is carried from a stopped
  // source into its next start.
  if (state_ != State::Started) return MF_E_MEDIA_SOURCE_WRONGSTATE;
  requests_.emplace_back(token);
  wake_.notify_all();
  return S_OK;
}

// The worker: one frame for each request, in the order asked, while
// started. The device's wait runs with the lock let go, so that a stop or a
// control call never waits for a frame.
void DeviceMediaSource::serveRequests() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Sleeps until there is a shutdown or a request to serve; checking the condition again covers
    // wake-ups that bring neither.
    wake_.wait(lock, [this] {
      return state_ == State::ShutDown || (state_ == State::Started && !requests_.empty());
    });
    if (state_ == State::ShutDown) return;
    const uint64_t run = run_;
    // One error event answers all the requests waiting. The exchange clears the error, so a
    // failure is reported once, and a later request makes the worker ask the device again.
    if (FAILED(runError_)) {
      const HRESULT error = std::exchange(runError_, S_OK);
      requests_.clear();
      stream_->events().queue(MEError, GUID_NULL, error, nullptr);
      continue;
    }
    // The plain pointer stays good without the lock, because Shutdown takes the device away only
    // after it has joined this thread.
    CaptureDevice* device = device_.get();
    lock.unlock();
    std::unique_ptr<FrameLease> lease;
    HRESULT frameStatus = S_OK;
    const HRESULT hr = device->waitFrame(kWaitSlice, lease, frameStatus);
    lock.lock();
    if (state_ != State::Started || run != run_) continue;     // the lease goes back
    if (hr == S_FALSE || (SUCCEEDED(hr) && !lease)) continue;  // none yet, or a damaged one
    // The request is still queued, so the next pass finds the error at once and reports it.
    if (FAILED(hr)) {
      runError_ = hr;  // this run delivers no more
      continue;
    }
    // Asked for after the run check and under the lock, so it is the format of the run this frame
    // belongs to.
    VideoFormat format;
    device->currentFormat(&format);
    // The request leaves the queue only now that there is a frame for it; a wait that brought none
    // leaves it first in line.
    ComPtr<IUnknown> token = std::move(requests_.front());
    requests_.pop_front();
    ComPtr<IMFSample> sample;
    HRESULT made = makeSample(std::move(lease), sampleDuration(format), token.get(), sample.put());
    if (SUCCEEDED(made)) made = stream_->events().queueUnknown(MEMediaSample, sample.get());
    // The request is already off the queue, so this error is its answer when no sample could be
    // made or queued.
    if (FAILED(made)) stream_->events().queue(MEError, GUID_NULL, made, nullptr);
  }
}

// Control calls need no started stream, only a device. Holding the lock throughout keeps Shutdown
// from taking the device away in the middle of a call.
HRESULT DeviceMediaSource::getControl(ControlSet set, long property, long* value, long* flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return MF_E_SHUTDOWN;
  return device_->getControl(set, property, value, flags);
}

HRESULT DeviceMediaSource::getControlRange(ControlSet set, long property, ControlRange* range) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return MF_E_SHUTDOWN;
  return device_->getControlRange(set, property, range);
}

HRESULT DeviceMediaSource::setControl(ControlSet set, long property, long value, long flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return MF_E_SHUTDOWN;
  return device_->setControl(set, property, value, flags);
}

DeviceMediaStream::DeviceMediaStream(DeviceMediaSource* source, IMFStreamDescriptor* descriptor)
    : source_(source), descriptor_(descriptor) {}

STDMETHODIMP DeviceMediaStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator || riid == IID_IMFMediaStream) {
    *ppv = static_cast<IMFMediaStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DeviceMediaStream::AddRef() {
  return ++refCount_;
}

STDMETHODIMP_(ULONG) DeviceMediaStream::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

// The queue answers MF_E_SHUTDOWN itself once the source shut it down.
STDMETHODIMP DeviceMediaStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
  return events_.getEvent(flags, event);
}

STDMETHODIMP DeviceMediaStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
  return events_.beginGetEvent(callback, state);
}

STDMETHODIMP DeviceMediaStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
  return events_.endGetEvent(result, event);
}

STDMETHODIMP DeviceMediaStream::QueueEvent(MediaEventType type, REFGUID extendedType,
                                           HRESULT status, const PROPVARIANT* value) {
  return events_.queue(type, extendedType, status, value);
}

STDMETHODIMP DeviceMediaStream::GetMediaSource(IMFMediaSource** source) {
  if (source == nullptr) return E_POINTER;
  // Held through the query so that detach cannot drop the source meanwhile. The source's
  // QueryInterface does not take the source's mutex, so the two locks are not nested here.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_) return MF_E_SHUTDOWN;
  return source_->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(source));
}

STDMETHODIMP DeviceMediaStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
  if (descriptor == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!source_) return MF_E_SHUTDOWN;
  *descriptor = ComPtr<IMFStreamDescriptor>(descriptor_).detach();
  return S_OK;
}

STDMETHODIMP DeviceMediaStream::RequestSample(IUnknown* token) {
  // The reference is copied under the stream's lock and used after it: it keeps the source alive
  // for the call, and the source's mutex is never taken while the stream's is held.
  ComPtr<DeviceMediaSource> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = source_;
  }
  return source ? source->requestSample(token) : MF_E_SHUTDOWN;
}

// Afterwards GetMediaSource, GetStreamDescriptor and RequestSample answer MF_E_SHUTDOWN.
void DeviceMediaStream::detach() {
  // Declared before the guard, because locals are destroyed in reverse order: the mutex is
  // unlocked first, then the reference is released.
  ComPtr<DeviceMediaSource> source;
  std::lock_guard<std::mutex> lock(mutex_);
  source = std::move(source_);  // released after the lock, with the last reference maybe
}

}  // namespace lumora::platform
