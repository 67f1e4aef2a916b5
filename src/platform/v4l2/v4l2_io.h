// System-call helpers shared by the V4L2 provider: ioctl that survives
// signals, and the platform result code for an errno. Any thread.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/provider/device_results.h"
#include "platform/provider/unique_fd.h"

namespace lumora::platform::v4l2 {

// ioctl(2), repeated while a signal interrupts it. 0, or -1 with errno set.
int xioctl(int fd, unsigned long request, void* argument);

// The platform's code for a failed system call's errno.
HRESULT hresultFromErrno(int error);

// Opens a video node for capture without blocking on DQBUF; an invalid fd
// with errno set when it cannot be opened.
UniqueFd openNode(const std::string& path);

}  // namespace lumora::platform::v4l2
