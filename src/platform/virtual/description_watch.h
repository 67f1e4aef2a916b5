// Watches the file that describes the virtual cameras while one of them
// streams, so that a streaming camera learns of its removal (the file
// rewritten without it) although nobody lists the cameras: each finished
// write, replacement or removal of the file calls `onChange`, which reads the
// description again and unplugs the cameras it no longer describes.
//
// Created on the interpreter's thread when a stream starts; runs one thread
// of its own, asleep in poll() on an inotify descriptor (no busy loop);
// destroyed when the stream stops, which joins that thread. `onChange` runs
// on that thread, so the watch must never be destroyed while holding a lock
// that `onChange` takes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/provider/unique_fd.h"

namespace lumora::platform::vcam {

class DescriptionWatch {
 public:
  // Watches `path`; null when it cannot be watched (no such directory, or
  // no inotify), in which case the next listing still notices a change.
  static std::unique_ptr<DescriptionWatch> start(const std::string& path,
                                                 std::function<void()> onChange);
  ~DescriptionWatch();
  DescriptionWatch(const DescriptionWatch&) = delete;
  DescriptionWatch& operator=(const DescriptionWatch&) = delete;

 private:
  DescriptionWatch(UniqueFd inotify, UniqueFd stop, std::string name,
                   std::function<void()> onChange);
  void run();
  // Whether the events in `buffer` concern the watched file (or may have).
  bool concernsFile(const char* buffer, size_t length) const;

  const UniqueFd inotify_;
  const UniqueFd stop_;     // an eventfd: readable once the watch is to end
  const std::string name_;  // the file's name within its directory
  const std::function<void()> onChange_;
  std::thread thread_;
};

}  // namespace lumora::platform::vcam
