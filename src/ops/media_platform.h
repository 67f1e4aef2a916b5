// Keeps the media platform started while the library is loaded. Built first
// and torn down last by the module state, on the loading thread. On Windows a
// plain Python interpreter never starts Media Foundation, and no source
// reader can be made without it; lite mode (no network sources) is all a
// camera needs. The start is reference-counted per process, so a host that
// started the platform itself is not disturbed, and the library's shutdown
// undoes only its own start.
#pragma once

#include "platform/platform.h"

namespace lumora::ops {

class MediaPlatform {
 public:
  MediaPlatform() : started_(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE))) {}
  ~MediaPlatform() {
    if (started_) MFShutdown();
  }
  MediaPlatform(const MediaPlatform&) = delete;
  MediaPlatform& operator=(const MediaPlatform&) = delete;

  bool started() const { return started_; }

 private:
  const bool started_;
};

}  // namespace lumora::ops
