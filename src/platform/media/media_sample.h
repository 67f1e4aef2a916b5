// Samples that the source reader delivers. Built on a reader's worker and
// owned by their references; usable from any thread. A lent frame stays with
// the device until the last reference to the sample's buffer goes, or until
// the worker takes back a sample that nobody else holds, so the engine reads
// the device's own memory without a copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/provider.h"

namespace lumora::platform {

class LentSample;

using CaptureTime = std::chrono::steady_clock::time_point;

// The lent samples of one reader's worker, which alone uses it. A sample that
// comes back from the callback with no other reference left is filled anew
// for the next frame instead of being freed and built again.
class LentSamples {
 public:
  LentSamples();
  ~LentSamples();
  LentSamples(const LentSamples&) = delete;
  LentSamples& operator=(const LentSamples&) = delete;

  // A sample over `lease`, stamped with its capture time when the device
  // knows it. With `reportEmpty` its buffer reports a current length of 0
  // (the frame is still held until it goes back).
  ComPtr<IMFSample> wrap(std::shared_ptr<CaptureDevice> device, std::unique_ptr<FrameLease> lease,
                         bool reportEmpty);
  // Takes back the worker's reference once the callback returned. The frame
  // goes back to the device now, unless someone else still holds the sample
  // or its buffer: then it goes with their last reference.
  void giveBack(ComPtr<IMFSample> sample);

 private:
  ComPtr<LentSample> spare_;
};

// A sample that owns its bytes, stamped with `captured` when given.
ComPtr<IMFSample> makeOwnedSample(std::vector<uint8_t> bytes,
                                  std::optional<CaptureTime> captured = std::nullopt);

}  // namespace lumora::platform
