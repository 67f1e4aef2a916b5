// Which process streams a virtual camera: as a V4L2 driver lets one process
// at a time own a device's stream, a virtual camera streamed by one process
// is busy for every other one, while the devices of one process share it.
//
// The owner holds a POSIX record lock (fcntl F_SETLK) on the camera's lock
// file, in a directory only the user can enter (the debugger channel's,
// $XDG_RUNTIME_DIR/lumora or /tmp/lumora-<uid>). The kernel releases such a
// lock when its process ends, however it ends, so a crash never leaves a
// camera busy; a fork()ed child does not inherit it. Within the process the
// holds are counted in one table, and the lock file is opened once per
// camera while held: closing any descriptor of the file would drop the lock.
//
// Any thread; the table is process-wide and forgotten in a fork()ed child.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace lumora::platform::vcam {

class StreamHold {
 public:
  // Takes a hold on the camera named by `key` (the same text in every
  // process that describes the same camera): S_OK with `hold` set, or
  // kDeviceBusy while another process holds it. When the lock file cannot be
  // made (no private directory), the hold is given without it: nothing is
  // refused on a guess.
  static HRESULT acquire(const std::string& key, std::unique_ptr<StreamHold>* hold);
  // Whether another process holds the camera now.
  static bool heldElsewhere(const std::string& key);

  // A hold acquire() took; releases it when destroyed.
  explicit StreamHold(std::string key) : key_(std::move(key)) {}
  ~StreamHold();
  StreamHold(const StreamHold&) = delete;
  StreamHold& operator=(const StreamHold&) = delete;

 private:
  const std::string key_;
};

}  // namespace lumora::platform::vcam
