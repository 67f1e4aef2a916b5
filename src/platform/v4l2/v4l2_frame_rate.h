// A V4L2 node's frame rate: what the driver says it runs at, setting it with
// S_PARM, and whether what the driver applied is the rate a native type
// promised. The judgement is a pure function; the rest acts on an open node.
// Any thread (the driver serialises the ioctls).
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace lumora::platform::v4l2 {

// A frame rate in frames per second, as a fraction; 0/0 when unknown.
struct FrameRate {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
};

// The rate of a frame interval of `numerator`/`denominator` seconds (V4L2
// counts intervals); unknown when either part is 0.
FrameRate rateOfInterval(uint32_t numerator, uint32_t denominator);

// Rates compare as fractions (30/1 equals 60/2); an unknown rate (0 in
// either part) equals only another unknown one.
bool sameFrameRate(const FrameRate& a, const FrameRate& b);
bool knownFrameRate(const FrameRate& rate);
// a faster than b; an unknown rate counts as the slowest.
bool fasterFrameRate(const FrameRate& a, const FrameRate& b);

// What the driver says of its rate.
struct RateReport {
  // V4L2_CAP_TIMEPERFRAME: S_PARM can change the rate.
  bool settable = false;
  // 0/0 when the driver gives none (or an interval with a zero part).
  FrameRate current;
};
// G_PARM; a driver that fails it can set nothing and reports nothing.
RateReport readRate(int fd);

// S_PARM with `wanted`; `applied` is what the driver answers it runs at.
// The driver's failure as a platform code.
HRESULT writeRate(int fd, const FrameRate& wanted, FrameRate* applied);

// What the driver did with a type that asks for `wanted`.
struct RateAttempt {
  // S_PARM was tried: the driver can set its rate.
  bool settable = false;
  HRESULT writeResult = S_OK;
  // S_PARM's answer (G_PARM's when that is empty), or G_PARM's after the
  // format change when the rate is not settable.
  FrameRate applied;
  // No other rate is listed for the type's format and size.
  bool onlyListedRate = false;
};
// S_OK when the type may be reported as applied at its rate:
// - an unknown `wanted` promises nothing;
// - a settable driver must apply exactly `wanted`: its failure is answered
//   as it is, another rate with MF_E_UNSUPPORTED_RATE (a driver that took the
//   rate and reports none is taken at its word);
// - a driver that cannot set the rate runs at its own: accepted when it
//   reports `wanted`, or reports nothing while `wanted` is the only rate
//   listed for the format and size; otherwise MF_E_UNSUPPORTED_RATE.
HRESULT judgeRate(const FrameRate& wanted, const RateAttempt& attempt);

}  // namespace lumora::platform::v4l2
