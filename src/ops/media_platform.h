// Keeps the media platform started while the module is in use. On Windows a
// plain Python interpreter never starts Media Foundation, and no source
// reader can be made without it; lite mode (no network sources) is all a
// camera needs. The start is reference-counted per process, so a host that
// started the platform itself is not disturbed, and the shutdown undoes only
// this start.
//
// Started by the module's initialisation and shut down at the interpreter's
// exit, both on the interpreter thread, never from a static constructor or
// destructor: those run inside the library's load and unload, under the
// loader lock, where starting a platform that loads libraries and starts
// threads can deadlock. Each happens at most once in the process's life.
#pragma once

#include "base/mutex.h"
#include "platform/platform.h"

namespace lumora::ops {

class MediaPlatform {
 public:
  MediaPlatform() = default;
  MediaPlatform(const MediaPlatform&) = delete;
  MediaPlatform& operator=(const MediaPlatform&) = delete;

  // Starts the platform, unless this object started it (or shut it down)
  // before. True while it is started.
  bool start() {
    MutexLock lock(mtx_);
    if (!started_ && !shutDown_) started_ = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    return started_;
  }
  // Undoes this object's start, once; later starts are refused.
  void shutdown() {
    MutexLock lock(mtx_);
    if (started_) MFShutdown();
    started_ = false;
    shutDown_ = true;
  }
  bool started() {
    MutexLock lock(mtx_);
    return started_;
  }

 private:
  Mutex mtx_;
  bool started_ GUARDED_BY(mtx_) = false;
  bool shutDown_ GUARDED_BY(mtx_) = false;
};

}  // namespace lumora::ops
