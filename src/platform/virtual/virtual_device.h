// A CaptureDevice on a virtual camera. Created by DeviceEntry::open on the
// caller's thread and owned by the caller (the media source). Formats, the
// streaming switch and controls are called from the interpreter's thread,
// waitFrame from the reader's worker; the streaming state is guarded by the
// camera's mutex. The device must outlive every waitFrame call on it (the
// reader joins its worker before releasing the source); frame leases may
// outlive the device.
//
// While streaming, the description's file is watched (DescriptionWatch): a
// camera removed from it is unplugged within moments, as a real camera
// pulled out of its socket, whether or not anybody lists the cameras. And the
// camera is held (StreamHold): as a driver's, its stream belongs to one
// process at a time, while the devices of that process share it.
//
// Frames of a paced camera follow a clock that starts with the stream: frame
// k is due k frame periods after the start. A consumer that falls behind gets
// the newest due frame at once and then waits for the next one, so a stall
// skips frames instead of bursting. The counter stamped into a paced frame is
// k, so skipped frames show as gaps; an unpaced camera counts 0, 1, 2, ...
#pragma once

#include <chrono>
#include <memory>

#include "base/mutex.h"
#include "platform/provider/provider.h"
#include "platform/provider/wait_deadline.h"
#include "platform/virtual/camera_state.h"
#include "platform/virtual/description_watch.h"
#include "platform/virtual/frame_ring.h"
#include "platform/virtual/stream_lock.h"

namespace lumora::platform::vcam {

class VirtualDevice final : public CaptureDevice {
 public:
  // Frames are paced and waits measured by `clock`.
  explicit VirtualDevice(std::shared_ptr<CameraState> camera, WaitClock clock = steadyWaitClock());
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  std::vector<VideoFormat> nativeFormats() override;
  HRESULT currentFormat(VideoFormat* format) override;
  // MF_E_INVALIDMEDIATYPE for anything but a native type; E_UNEXPECTED while
  // streaming; kDeviceBusy while another process streams the camera, as a
  // driver refuses a format change then.
  HRESULT setFormat(const VideoFormat& format) override;

  // Renders the current format's frames when the format changed since the
  // last run; E_OUTOFMEMORY when that fails, kDeviceBusy while another
  // process streams the camera.
  HRESULT startStreaming() override;
  // Wakes a waiting reader, which then gets S_FALSE.
  HRESULT stopStreaming() override;
  // Waits for a start, for a due frame and for a free slot, all by one
  // deadline.
  HRESULT waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                    HRESULT& frameStatus) override;
  void interruptWait() override;

  HRESULT getControl(ControlSet set, long property, long* value, long* flags) override;
  HRESULT getControlRange(ControlSet set, long property, ControlRange* range) override;
  HRESULT setControl(ControlSet set, long property, long value, long flags) override;

 private:
  using Clock = std::chrono::steady_clock;
  bool gone();
  bool heldElsewhere();
  HRESULT deliver(int64_t index, Clock::duration timestamp, std::unique_ptr<FrameLease>& lease)
      REQUIRES(camera_->mtx);

  const std::shared_ptr<CameraState> camera_;
  const WaitClock clock_;
  VideoFormat current_ GUARDED_BY(camera_->mtx);
  bool streaming_ GUARDED_BY(camera_->mtx) = false;
  uint64_t generation_ GUARDED_BY(camera_->mtx) = 0;  // advanced by every start and stop
  // The ring's slots are guarded by the same lock (FrameRing has none of its
  // own), except a leased slot's bytes, which its lease reads without it.
  std::shared_ptr<FrameRing> ring_ GUARDED_BY(camera_->mtx);
  Clock::time_point start_ GUARDED_BY(camera_->mtx);
  std::chrono::nanoseconds period_ GUARDED_BY(camera_->mtx){0};
  // Counter of the last frame delivered in this run.
  int64_t lastIndex_ GUARDED_BY(camera_->mtx) = -1;
  bool interruptPending_ GUARDED_BY(camera_->mtx) = false;
  // Watches the description's file while streaming, so that the camera's
  // removal from it unplugs the camera at once. Destroyed (its thread
  // joined) with the lock not held, since its thread takes the lock.
  std::unique_ptr<DescriptionWatch> watch_ GUARDED_BY(camera_->mtx);
  // While streaming: the camera is this process's, busy for every other one.
  std::unique_ptr<StreamHold> hold_ GUARDED_BY(camera_->mtx);
};

}  // namespace lumora::platform::vcam
