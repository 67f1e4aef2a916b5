// The media source of one opened device. Created by an activation object on
// the caller's thread and owned by its references: the engine's, any source
// reader's, and the two camera-control faces' (which share its count).
// Control and format calls come from the interpreter's thread, streaming
// calls from readers' workers; `mutex_` guards the device pointer and the
// streaming state, and device calls that may block (waitFrame) run outside it
// on a shared reference, so Shutdown never waits for a frame.
#pragma once

#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "platform/com/ref_counted.h"
#include "platform/enumeration/direct_show.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/provider.h"

namespace lumora::platform {

class MediaSource;

// One of the two camera-control interfaces of a source, as a tear-off that
// lives inside the source and shares its reference count.
template <typename Iface, ControlSet kSet>
class ControlFace final : public Iface {
 public:
  explicit ControlFace(MediaSource& source) : source_(source) {}
  ControlFace(const ControlFace&) = delete;
  ControlFace& operator=(const ControlFace&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetRange(long property, long* min, long* max, long* steppingDelta,
                        long* defaultValue, long* capsFlags) override;
  STDMETHODIMP Set(long property, long value, long flags) override;
  STDMETHODIMP Get(long property, long* value, long* flags) override;

 private:
  MediaSource& source_;
};

// Answered by sources of this layer only; hands out the MediaSource itself.
constexpr IID IID_StandInMediaSource = StandInGuid(0x4c550001, 2);

class MediaSource final : public RefCounted<IMFMediaSourceEx> {
 public:
  explicit MediaSource(std::unique_ptr<CaptureDevice> device);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Shutdown() override;

  // A shared reference to the device, or MF_E_SHUTDOWN.
  HRESULT device(std::shared_ptr<CaptureDevice>* device) const;
  // Starts streaming unless it runs; `run` identifies the streaming run that
  // is on afterwards (a new one after every start).
  HRESULT ensureStreaming(uint64_t* run);
  // True while streaming run `run` is still on.
  bool isStreaming(uint64_t run) const;
  // Applies one of the native types, stopping the stream first if it runs.
  HRESULT applyFormat(const VideoFormat& format);

  // Each new reader of this source supersedes the earlier ones; a superseded
  // reader serves nothing more, so two readers never compete for frames.
  uint64_t attachReader();
  bool isCurrentReader(uint64_t token) const;

 private:
  ~MediaSource() override = default;
  HRESULT stopLocked() REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::shared_ptr<CaptureDevice> device_ GUARDED_BY(mutex_);  // null after Shutdown
  bool shutDown_ GUARDED_BY(mutex_) = false;
  bool streaming_ GUARDED_BY(mutex_) = false;
  uint64_t run_ GUARDED_BY(mutex_) = 0;
  uint64_t currentReader_ GUARDED_BY(mutex_) = 0;

  ControlFace<IAMVideoProcAmp, ControlSet::VideoProcAmp> videoProcAmp_{*this};
  ControlFace<IAMCameraControl, ControlSet::CameraControl> cameraControl_{*this};
};

extern template class ControlFace<IAMVideoProcAmp, ControlSet::VideoProcAmp>;
extern template class ControlFace<IAMCameraControl, ControlSet::CameraControl>;

// The MediaSource behind `source` when it is one of this layer's, else null.
ComPtr<MediaSource> standInSourceOf(IUnknown* source);

}  // namespace lumora::platform
