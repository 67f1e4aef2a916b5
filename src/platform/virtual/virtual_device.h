// A CaptureDevice on a virtual camera. Created by DeviceEntry::open on the
// caller's thread and owned by the caller (the media source). Formats, the
// streaming switch and controls are called from the interpreter's thread,
// waitFrame from the reader's worker; the streaming state is guarded by the
// camera's mutex. The device must outlive every waitFrame call on it (the
// reader joins its worker before releasing the source); frame leases may
// outlive the device.
//
// Frames of a paced camera follow a clock that starts with the stream: frame
// k is due k frame periods after the start. A consumer that falls behind gets
// the newest due frame at once and then waits for the next one, so a stall
// skips frames instead of bursting. The counter stamped into a paced frame is
// k, so skipped frames show as gaps; an unpaced camera counts 0, 1, 2, ...
#pragma once

#include <chrono>
#include <memory>

#include "platform/provider/provider.h"
#include "platform/provider/wait_deadline.h"
#include "platform/virtual/camera_state.h"
#include "platform/virtual/frame_ring.h"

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
  // streaming.
  HRESULT setFormat(const VideoFormat& format) override;

  // Renders the current format's frames when the format changed since the
  // last run; E_OUTOFMEMORY when that fails.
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
  HRESULT deliver(int64_t index, Clock::duration timestamp, std::unique_ptr<FrameLease>& lease);

  const std::shared_ptr<CameraState> camera_;
  const WaitClock clock_;
  // Guarded by camera_->mtx:
  VideoFormat current_;
  bool streaming_ = false;
  uint64_t generation_ = 0;  // advanced by every start and stop
  std::shared_ptr<FrameRing> ring_;
  Clock::time_point start_;
  std::chrono::nanoseconds period_{0};
  int64_t lastIndex_ = -1;  // counter of the last frame delivered in this run
  bool interruptPending_ = false;
};

}  // namespace lumora::platform::vcam
