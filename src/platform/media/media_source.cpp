/*
 * Keeps one capture device behind a COM media source until Shutdown moves the device out, after
 * which the methods that need it answer MF_E_SHUTDOWN. ensureStreaming starts the device on demand
 * and hands out a run number, which isStreaming compares later to tell whether that run has since
 * stopped or been replaced. Stop, Shutdown and applyFormat end a run through stopLocked. The
 * camera-control faces hold no state: they forward reference counting to the source and borrow the
 * device through device(), so control calls run without mutex_.
 */
#include "platform/media/media_source.h"

#include <utility>

#include "platform/system/faults.h"

namespace lumora::platform {

MediaSource::MediaSource(std::unique_ptr<CaptureDevice> device) : device_(std::move(device)) {}

STDMETHODIMP MediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IUnknown* face = nullptr;
  if (riid == IID_IUnknown || riid == IID_IMFMediaSource || riid == IID_IMFMediaSourceEx ||
      riid == IID_StandInMediaSource) {
    // standInSourceOf casts back from exactly this face, so the two must change together.
    face = static_cast<IMFMediaSourceEx*>(this);
  } else if (riid == IID_IAMVideoProcAmp || riid == IID_IAMCameraControl) {
    // Only queries for the control faces can trip this fault; the other interfaces are answered
    // before it.
    const HRESULT fault = faults::check(faults::Call::QueryInterface);
    if (FAILED(fault)) return fault;
    face = riid == IID_IAMVideoProcAmp ? static_cast<IUnknown*>(&videoProcAmp_)
                                       : static_cast<IUnknown*>(&cameraControl_);
  } else {
    return E_NOINTERFACE;
  }
  face->AddRef();
  *ppv = face;
  return S_OK;
}

STDMETHODIMP MediaSource::Stop() {
  const HRESULT fault = faults::check(faults::Call::MediaSourceStop);
  // An armed success code other than S_OK (S_FALSE) is answered as it is.
  if (fault != S_OK) return fault;
  MutexLock lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  return stopLocked();
}

STDMETHODIMP MediaSource::Shutdown() {
  const HRESULT fault = faults::check(faults::Call::MediaSourceShutdown);
  if (FAILED(fault)) return fault;
  // Declared outside the locked block, so a last reference is dropped after mutex_ is released.
  std::shared_ptr<CaptureDevice> released;
  {
    MutexLock lock(mutex_);
    if (shutDown_) return MF_E_SHUTDOWN;
    stopLocked();
    shutDown_ = true;
    released = std::move(device_);
  }
  // The device closes here, or when the last sample still lending its
  // memory is released.
  return S_OK;
}

HRESULT MediaSource::stopLocked() {
  if (!streaming_) return S_OK;
  // Cleared before the device call, so even a failed stop ends the run and the next
  // ensureStreaming starts a new one. Callers check shutDown_ first, since device_ is null
  // afterwards.
  streaming_ = false;
  return device_->stopStreaming();
}

HRESULT MediaSource::device(std::shared_ptr<CaptureDevice>* device) const {
  MutexLock lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  *device = device_;
  return S_OK;
}

HRESULT MediaSource::ensureStreaming(uint64_t* run) {
  MutexLock lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (!streaming_) {
    HRESULT hr = faults::check(faults::Call::StartStreaming);
    if (SUCCEEDED(hr)) hr = device_->startStreaming();
    if (FAILED(hr)) return hr;
    streaming_ = true;
    // Counts successful starts only: the first gives run 1, further calls while streaming return 1
    // again, and a restart after applyFormat gives 2, so isStreaming(1) stays false.
    ++run_;
  }
  *run = run_;
  return S_OK;
}

bool MediaSource::isStreaming(uint64_t run) const {
  MutexLock lock(mutex_);
  // Both tests are needed: run_ keeps its number after a stop, and streaming_ alone would accept a
  // later run.
  return streaming_ && run_ == run;
}

HRESULT MediaSource::applyFormat(const VideoFormat& format) {
  MutexLock lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  // The stream restarts in the new format at the next sample request.
  stopLocked();
  return device_->setFormat(format);
}

uint64_t MediaSource::attachReader() {
  MutexLock lock(mutex_);
  // The first reader gets token 1; once a second gets 2, isCurrentReader(1) is false.
  return ++currentReader_;
}

bool MediaSource::isCurrentReader(uint64_t token) const {
  MutexLock lock(mutex_);
  return currentReader_ == token;
}

ComPtr<MediaSource> standInSourceOf(IUnknown* source) {
  void* found = nullptr;
  if (source == nullptr || FAILED(source->QueryInterface(IID_StandInMediaSource, &found))) {
    // On success QueryInterface has already added a reference, which adopt takes over below.
    return nullptr;
  }
  // Only MediaSource answers IID_StandInMediaSource, with its IMFMediaSourceEx face.
  return ComPtr<MediaSource>::adopt(
      static_cast<MediaSource*>(static_cast<IMFMediaSourceEx*>(found)));
}

// Camera-control faces.

template <typename Iface, ControlSet kSet>
STDMETHODIMP ControlFace<Iface, kSet>::QueryInterface(REFIID riid, void** ppv) {
  // Forwarding keeps COM identity: asking a face for IUnknown yields the same pointer as asking
  // the source.
  return source_.QueryInterface(riid, ppv);
}

template <typename Iface, ControlSet kSet>
STDMETHODIMP_(ULONG)
ControlFace<Iface, kSet>::AddRef() {
  return source_.AddRef();
}

template <typename Iface, ControlSet kSet>
STDMETHODIMP_(ULONG)
ControlFace<Iface, kSet>::Release() {
  return source_.Release();
}

template <typename Iface, ControlSet kSet>
STDMETHODIMP ControlFace<Iface, kSet>::GetRange(long property, long* min, long* max,
                                                long* steppingDelta, long* defaultValue,
                                                long* capsFlags) {
  if (!min || !max || !steppingDelta || !defaultValue || !capsFlags) return E_POINTER;
  const HRESULT fault = faults::check(faults::Call::ControlGetRange);
  if (FAILED(fault)) return fault;
  std::shared_ptr<CaptureDevice> device;
  HRESULT hr = source_.device(&device);
  if (FAILED(hr)) return hr;
  // Filled locally, so the caller's five outputs stay untouched when the device fails.
  ControlRange range;
  hr = device->getControlRange(kSet, property, &range);
  if (FAILED(hr)) return hr;
  *min = range.min;
  *max = range.max;
  *steppingDelta = range.step;
  *defaultValue = range.defaultValue;
  *capsFlags = range.capsFlags;
  return hr;
}

template <typename Iface, ControlSet kSet>
STDMETHODIMP ControlFace<Iface, kSet>::Set(long property, long value, long flags) {
  const HRESULT fault = faults::check(faults::Call::ControlSet);
  if (FAILED(fault)) return fault;
  std::shared_ptr<CaptureDevice> device;
  const HRESULT hr = source_.device(&device);
  return FAILED(hr) ? hr : device->setControl(kSet, property, value, flags);
}

template <typename Iface, ControlSet kSet>
STDMETHODIMP ControlFace<Iface, kSet>::Get(long property, long* value, long* flags) {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  const HRESULT fault = faults::check(faults::Call::ControlGet);
  if (FAILED(fault)) return fault;
  std::shared_ptr<CaptureDevice> device;
  const HRESULT hr = source_.device(&device);
  return FAILED(hr) ? hr : device->getControl(kSet, property, value, flags);
}

// The member templates are defined only in this file, so each face type needs its instantiation
// here to link.
template class ControlFace<IAMVideoProcAmp, ControlSet::VideoProcAmp>;
template class ControlFace<IAMCameraControl, ControlSet::CameraControl>;

}  // namespace lumora::platform
