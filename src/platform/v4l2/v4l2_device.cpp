#include "platform/v4l2/v4l2_device.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/v4l2/v4l2_controls.h"
#include "platform/v4l2/v4l2_formats.h"
#include "platform/v4l2/v4l2_frame_rate.h"
#include "platform/v4l2/v4l2_io.h"
#include "platform/v4l2/v4l2_node.h"

namespace lumora::platform::v4l2 {

HRESULT V4l2Device::open(const std::string& node, const std::string& busInfo,
                         std::unique_ptr<CaptureDevice>& device) {
  UniqueFd fd = openNode(node);
  if (!fd.valid()) return hresultFromErrno(errno);
  NodeCapabilities caps;
  const HRESULT hr = queryNode(fd.get(), &caps);
  if (FAILED(hr)) return hr;
  if (!caps.videoCapture || caps.busInfo != busInfo) return kDeviceGone;
  device = std::make_unique<V4l2Device>(std::move(fd));
  return S_OK;
}

V4l2Device::V4l2Device(UniqueFd fd, WaitClock clock)
    : fd_(std::make_shared<const UniqueFd>(std::move(fd))),
      clock_(std::move(clock)),
      interruptFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

V4l2Device::~V4l2Device() {
  if (ring_) ring_->stop();
}

HRESULT V4l2Device::noteFailure(HRESULT hr) {
  if (hr != kDeviceGone) return hr;
  MutexLock lock(mtx_);
  return noteFailureLocked(hr);
}

HRESULT V4l2Device::noteFailureLocked(HRESULT hr) {
  if (hr != kDeviceGone) return hr;
  loss_.note(hr);
  started_.notify_all();
  return hr;
}

std::vector<VideoFormat> V4l2Device::nativeFormats() {
  MutexLock lock(mtx_);
  return nativesLocked();
}

const std::vector<VideoFormat>& V4l2Device::nativesLocked() {
  // The driver's list does not change while the node is open.
  if (!natives_) natives_ = orderNativeFormats(enumerateModes(node()));
  return *natives_;
}

HRESULT V4l2Device::currentFormat(VideoFormat* format) {
  if (format == nullptr) return E_POINTER;
  return noteFailure(readCurrentFormat(node(), format));
}

void V4l2Device::offerRate(const VideoFormat& format) {
  const FrameRate rate{format.rateNumerator, format.rateDenominator};
  if (!knownFrameRate(rate)) return;
  FrameRate applied;
  // A driver that cannot have this rate runs at its own; nothing was
  // promised, so that is no failure.
  writeRate(node(), rate, &applied);
}

RateAttempt V4l2Device::tryRateLocked(const VideoFormat& format) {
  RateAttempt attempt;
  const RateReport report = readRate(node());
  attempt.settable = report.settable;
  if (report.settable) {
    attempt.writeResult =
        writeRate(node(), {format.rateNumerator, format.rateDenominator}, &attempt.applied);
    // A driver that leaves S_PARM's answer empty may still tell with G_PARM.
    if (SUCCEEDED(attempt.writeResult) && !knownFrameRate(attempt.applied)) {
      attempt.applied = readRate(node()).current;
    }
    return attempt;
  }
  attempt.applied = report.current;
  const std::vector<VideoFormat>& natives = nativesLocked();
  attempt.onlyListedRate =
      std::none_of(natives.begin(), natives.end(), [&](const VideoFormat& native) {
        return native.fourcc == format.fourcc && native.width == format.width &&
               native.height == format.height &&
               !sameFrameRate({native.rateNumerator, native.rateDenominator},
                              {format.rateNumerator, format.rateDenominator});
      });
  return attempt;
}

void V4l2Device::restoreLocked(const VideoFormat& before) {
  VideoFormat restored;
  applyFormat(before, &restored);
  offerRate(before);
}

HRESULT V4l2Device::applyFormat(const VideoFormat& format, VideoFormat* applied) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = format.width;
  fmt.fmt.pix.height = format.height;
  fmt.fmt.pix.pixelformat = v4l2FromSubtype(format.fourcc);
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(node(), VIDIOC_S_FMT, &fmt) != 0) return hresultFromErrno(errno);
  applied->fourcc = subtypeFromV4l2(fmt.fmt.pix.pixelformat);
  applied->width = fmt.fmt.pix.width;
  applied->height = fmt.fmt.pix.height;
  return S_OK;
}

HRESULT V4l2Device::setFormat(const VideoFormat& format) {
  MutexLock lock(mtx_);
  if (loss_.gone()) return kDeviceGone;
  if (ring_) return E_UNEXPECTED;
  // Some drivers give controls other ranges in another mode.
  controls_.forget();
  VideoFormat before;
  HRESULT hr = readCurrentFormat(node(), &before);
  if (FAILED(hr)) return noteFailureLocked(hr);
  VideoFormat applied;
  hr = applyFormat(format, &applied);
  if (FAILED(hr)) return noteFailureLocked(hr);
  if (applied.fourcc != format.fourcc || applied.width != format.width ||
      applied.height != format.height) {
    // Only native types are accepted: no converter stands behind a type the
    // driver would have to adjust.
    restoreLocked(before);
    return MF_E_INVALIDMEDIATYPE;
  }
  if (!knownFrameRate({format.rateNumerator, format.rateDenominator})) {
    // No rate promised: keep the one before where the driver allows it.
    offerRate(before);
    return S_OK;
  }
  // The type promises its rate: a driver that runs at another one (it
  // rounds to the interval it has, or cannot set one) does not get the type.
  hr = judgeRate({format.rateNumerator, format.rateDenominator}, tryRateLocked(format));
  if (FAILED(hr)) {
    if (hr == kDeviceGone) return noteFailureLocked(hr);
    restoreLocked(before);
  }
  return hr;
}

HRESULT V4l2Device::startStreaming() {
  MutexLock lock(mtx_);
  if (loss_.gone()) return kDeviceGone;
  if (ring_) return S_OK;
  const HRESULT hr = BufferRing::start(fd_, &ring_);
  if (FAILED(hr)) return noteFailureLocked(hr);
  started_.notify_all();
  return S_OK;
}

HRESULT V4l2Device::stopStreaming() {
  MutexLock lock(mtx_);
  if (ring_) ring_->stop();
  ring_.reset();
  return S_OK;
}

HRESULT V4l2Device::waitFrame(std::chrono::milliseconds maxWait, std::unique_ptr<FrameLease>& lease,
                              HRESULT& frameStatus) {
  frameStatus = S_OK;
  // Fixed only when the call has to wait for a start: streaming, the usual
  // case, needs no clock read, and the poll then has the whole maxWait.
  std::optional<WaitDeadline> deadline;
  std::shared_ptr<BufferRing> ring;
  {
    MutexLock lock(mtx_);
    const auto ready = [&]() REQUIRES(mtx_) { return ring_ || loss_.gone() || interruptPending_; };
    if (!ready()) {
      deadline.emplace(clock_, maxWait);
      started_.wait_until(lock.native(), deadline->at(), ready);
    }
    if (loss_.gone()) return kDeviceGone;
    if (takeInterruptLocked() || !ring_) return S_FALSE;
    ring = ring_;
  }
  // The poll gets what the wait for the start left of the deadline.
  const std::chrono::milliseconds pollWait =
      deadline ? deadline->left() : WaitDeadline::bound(maxWait);
  const HRESULT hr = ring->next(pollWait, interruptFd_.get(), lease, frameStatus);
  {
    // An interruption that ended the poll is used up; one that came with a
    // frame is too, since the reader looks again after every return.
    MutexLock lock(mtx_);
    takeInterruptLocked();
  }
  return noteFailure(hr);
}

void V4l2Device::interruptWait() {
  MutexLock lock(mtx_);
  if (!interruptPending_) {
    interruptPending_ = true;
    const uint64_t one = 1;
    if (interruptFd_.valid()) {
      // Cannot fail but by overflowing the counter, which never climbs above 1 here.
      [[maybe_unused]] const ssize_t written = ::write(interruptFd_.get(), &one, sizeof one);
    }
  }
  started_.notify_all();
}

bool V4l2Device::takeInterruptLocked() {
  if (!interruptPending_) return false;
  interruptPending_ = false;
  uint64_t count = 0;
  if (interruptFd_.valid()) {
    // Resets the counter to 0, so that polls wait again.
    [[maybe_unused]] const ssize_t taken = ::read(interruptFd_.get(), &count, sizeof count);
  }
  return true;
}

HRESULT V4l2Device::getControl(ControlSet set, long property, long* value, long* flags) {
  return noteFailure(controls_.get(node(), set, property, value, flags));
}

HRESULT V4l2Device::getControlRange(ControlSet set, long property, ControlRange* range) {
  return noteFailure(controls_.getRange(node(), set, property, range));
}

HRESULT V4l2Device::setControl(ControlSet set, long property, long value, long flags) {
  return noteFailure(controls_.set(node(), set, property, value, flags));
}

}  // namespace lumora::platform::v4l2
