/*
 * Walks the native formats once in their listed order and skips those with another subtype or
 * size. A format at the wanted rate ends the search at once. Otherwise the first remaining match
 * is used, or, for a named rate, the first format of unknown rate.
 */
#include "platform/media/format_choice.h"

#include "platform/media/media_foundation.h"

namespace lumora::platform {
namespace {

// Rates compare as fractions (30/1 equals 60/2); a zero denominator compares
// only with the very same pair.
bool sameRate(uint32_t num1, uint32_t den1, uint32_t num2, uint32_t den2) {
  if (den1 == 0 || den2 == 0) return num1 == num2 && den1 == den2;
  // Cross-multiplied in 64 bits: 30 * 2 equals 60 * 1, while 10000000 * 333333 would overflow 32
  // bits.
  return static_cast<uint64_t>(num1) * den2 == static_cast<uint64_t>(num2) * den1;
}

bool sameRate(const VideoFormat& a, uint32_t num, uint32_t den) {
  return sameRate(a.rateNumerator, a.rateDenominator, num, den);
}

}  // namespace

HRESULT chooseNativeFormat(const std::vector<VideoFormat>& natives, const FormatRequest& request,
                           const std::optional<VideoFormat>& current, VideoFormat* chosen) {
  const VideoFormat* firstMatch = nullptr;
  const VideoFormat* unknownRate = nullptr;
  for (const VideoFormat& native : natives) {
    if (native.fourcc != request.fourcc || native.width != request.width ||
        native.height != request.height) {
      continue;
    }
    if (request.rate) {
      if (!sameRate(native, request.rate->first, request.rate->second)) {
        const bool rateUnknown = native.rateNumerator == 0 || native.rateDenominator == 0;
        if (rateUnknown && unknownRate == nullptr) unknownRate = &native;
        continue;
      }
    } else if (current && sameRate(native, current->rateNumerator, current->rateDenominator)) {
      *chosen = native;
      return S_OK;
    }
    if (firstMatch == nullptr) firstMatch = &native;
    // With a named rate the first match is final; without one the loop goes on, since a later
    // format may have the current rate.
    if (request.rate) break;
  }
  if (firstMatch == nullptr) firstMatch = unknownRate;
  if (firstMatch == nullptr) return MF_E_INVALIDMEDIATYPE;
  *chosen = *firstMatch;
  return S_OK;
}

}  // namespace lumora::platform
