// A CaptureDevice on one V4L2 video capture node. Created by a DeviceEntry's
// open on the caller's thread and owned by the caller (the media source).
// Formats, the streaming switch and controls are called from the
// interpreter's thread, waitFrame from the reader's worker (streaming may
// also be started there). `mtx_` guards the streaming run, the type cache and
// the device's loss; the driver serialises the ioctls themselves. The node stays
// open until the device and every lease it lent are gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"
#include "platform/provider/unique_fd.h"
#include "platform/provider/wait_deadline.h"
#include "platform/v4l2/v4l2_buffer_ring.h"
#include "platform/v4l2/v4l2_controls.h"
#include "platform/v4l2/v4l2_frame_rate.h"

namespace lumora::platform::v4l2 {

class V4l2Device final : public CaptureDevice {
 public:
  // Opens `node` and checks that it is still the capture device at
  // `busInfo` (nodes are renumbered when devices come and go).
  static HRESULT open(const std::string& node, const std::string& busInfo,
                      std::unique_ptr<CaptureDevice>& device);

  // Waits are measured by `clock`.
  explicit V4l2Device(UniqueFd fd, WaitClock clock = steadyWaitClock());
  ~V4l2Device() override;
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  std::vector<VideoFormat> nativeFormats() override;
  HRESULT currentFormat(VideoFormat* format) override;
  // S_FMT with the type's format and size, then S_PARM with the type's rate
  // (without one, the rate before the change where the driver allows it).
  // Refused, with the previous type put back, when the driver adjusts format
  // or size (MF_E_INVALIDMEDIATYPE) or does not run at the type's rate
  // (judgeRate: S_PARM's failure, or MF_E_UNSUPPORTED_RATE). E_UNEXPECTED
  // while streaming.
  HRESULT setFormat(const VideoFormat& format) override;

  HRESULT startStreaming() override;
  HRESULT stopStreaming() override;
  // Waits for a start, then polls the node, both by one deadline.
  HRESULT waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                    HRESULT& frameStatus) override;
  void interruptWait() override;

  HRESULT getControl(ControlSet set, long property, long* value, long* flags) override;
  HRESULT getControlRange(ControlSet set, long property, ControlRange* range) override;
  HRESULT setControl(ControlSet set, long property, long value, long flags) override;

 private:
  int node() const { return fd_->get(); }
  const std::vector<VideoFormat>& nativesLocked() REQUIRES(mtx_);
  HRESULT applyFormat(const VideoFormat& format, VideoFormat* applied);
  // S_PARM with the type's rate when it has one, whatever the driver makes of it.
  void offerRate(const VideoFormat& format);
  // The type's rate tried on the driver, for judgeRate.
  RateAttempt tryRateLocked(const VideoFormat& format) REQUIRES(mtx_);
  // The format and rate before a refused change, as far as the driver allows.
  void restoreLocked(const VideoFormat& before) REQUIRES(mtx_);
  // Remembers that the node is gone when `hr` says so, and wakes a wait for
  // a start; returns `hr`. The Locked form under mtx_.
  HRESULT noteFailure(HRESULT hr);
  HRESULT noteFailureLocked(HRESULT hr) REQUIRES(mtx_);
  // True, and the interruption consumed, when one is pending.
  bool takeInterruptLocked() REQUIRES(mtx_);

  const std::shared_ptr<const UniqueFd> fd_;
  const WaitClock clock_;
  Mutex mtx_;
  std::condition_variable started_;
  std::shared_ptr<BufferRing> ring_ GUARDED_BY(mtx_);
  std::optional<std::vector<VideoFormat>> natives_ GUARDED_BY(mtx_);
  DeviceLoss loss_ GUARDED_BY(mtx_);
  // Readable while an interruption is pending, so that a poll for a frame
  // ends at once; invalid when no eventfd could be had (waits then end at
  // their time-out). Its counter and interruptPending_ change together under mtx_.
  const UniqueFd interruptFd_;
  bool interruptPending_ GUARDED_BY(mtx_) = false;
  // What the driver said of each control, for this open (own lock).
  V4l2Controls controls_;
};

}  // namespace lumora::platform::v4l2
