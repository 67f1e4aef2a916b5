// Media types of the stand-in and their translation to and from the
// providers' VideoFormat. Any thread.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/provider.h"

namespace lumora::platform {

constexpr int kHighHalfShift = 32;
constexpr UINT64 packHalves(uint32_t high, uint32_t low) {
  return (static_cast<UINT64>(high) << kHighHalfShift) | low;
}
constexpr uint32_t highHalf(UINT64 value) {
  return static_cast<uint32_t>(value >> kHighHalfShift);
}
constexpr uint32_t lowHalf(UINT64 value) {
  return static_cast<uint32_t>(value);
}

// A new media type describing `format`: major type, subtype, size and rate.
ComPtr<IMFMediaType> makeMediaType(const VideoFormat& format);

// The FourCC of a subtype on the standard FourCC base, or 0 for any other GUID.
uint32_t fourCCOf(REFGUID subtype);

}  // namespace lumora::platform
