/*
 * Reads, sets and compares frame rates. V4L2 speaks in seconds per frame and FrameRate in frames
 * per second, so each crossing swaps the fraction's parts. readRate and writeRate talk to the
 * driver, while judgeRate decides from their collected results whether a format's promised rate
 * was met.
 */
#include "platform/v4l2/v4l2_frame_rate.h"

#include <linux/videodev2.h>

#include <cerrno>

#include "platform/media/media_foundation.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::platform::v4l2 {

FrameRate rateOfInterval(uint32_t numerator, uint32_t denominator) {
  // An interval of 1001/30000 s becomes 30000/1001 fps.
  if (numerator == 0 || denominator == 0) return {};
  return {denominator, numerator};
}

bool knownFrameRate(const FrameRate& rate) {
  return rate.numerator != 0 && rate.denominator != 0;
}

bool sameFrameRate(const FrameRate& a, const FrameRate& b) {
  if (!knownFrameRate(a) || !knownFrameRate(b)) return !knownFrameRate(a) && !knownFrameRate(b);
  // Cross-multiplied in 64 bits, so neither rounding nor overflow can affect the result.
  return static_cast<uint64_t>(a.numerator) * b.denominator ==
         static_cast<uint64_t>(b.numerator) * a.denominator;
}

bool fasterFrameRate(const FrameRate& a, const FrameRate& b) {
  // Two unknown rates give false both ways, as a sort comparator needs.
  if (!knownFrameRate(a) || !knownFrameRate(b)) return knownFrameRate(a) && !knownFrameRate(b);
  return static_cast<uint64_t>(a.numerator) * b.denominator >
         static_cast<uint64_t>(b.numerator) * a.denominator;
}

RateReport readRate(int fd) {
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_G_PARM, &parm) != 0) return {};
  RateReport report;
  report.settable = (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0;
  report.current = rateOfInterval(parm.parm.capture.timeperframe.numerator,
                                  parm.parm.capture.timeperframe.denominator);
  return report;
}

HRESULT writeRate(int fd, const FrameRate& wanted, FrameRate* applied) {
  *applied = {};
  if (!knownFrameRate(wanted)) return E_INVALIDARG;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = wanted.denominator;
  parm.parm.capture.timeperframe.denominator = wanted.numerator;
  // The driver may adjust the interval and writes its choice back into parm, so success alone does
  // not mean the wanted rate was applied.
  if (xioctl(fd, VIDIOC_S_PARM, &parm) != 0) return hresultFromErrno(errno);
  *applied = rateOfInterval(parm.parm.capture.timeperframe.numerator,
                            parm.parm.capture.timeperframe.denominator);
  return S_OK;
}

HRESULT judgeRate(const FrameRate& wanted, const RateAttempt& attempt) {
  if (!knownFrameRate(wanted)) return S_OK;
  if (attempt.settable) {
    if (FAILED(attempt.writeResult)) return attempt.writeResult;
    // A driver that took the rate and reports none says nothing against it.
    if (!knownFrameRate(attempt.applied)) return S_OK;
    // The match is exact: 30/1 against 30000/1001 compares 30030 with 30000 and is refused.
    return sameFrameRate(attempt.applied, wanted) ? S_OK : MF_E_UNSUPPORTED_RATE;
  }
  if (knownFrameRate(attempt.applied)) {
    return sameFrameRate(attempt.applied, wanted) ? S_OK : MF_E_UNSUPPORTED_RATE;
  }
  return attempt.onlyListedRate ? S_OK : MF_E_UNSUPPORTED_RATE;
}

}  // namespace lumora::platform::v4l2
