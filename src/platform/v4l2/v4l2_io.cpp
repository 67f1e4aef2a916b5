/*
 * Thin wrappers over system calls that report failure through errno, which has to be read before a
 * later call overwrites it.
 */
#include "platform/v4l2/v4l2_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace lumora::platform::v4l2 {

int xioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

HRESULT hresultFromErrno(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
      return kDeviceGone;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case EINVAL:
    case ERANGE:
      return E_INVALIDARG;
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EBUSY:
      return kDeviceBusy;
    case ENOTTY:
      // ENOTTY is how ioctl answers a request the driver does not implement.
      return E_NOTIMPL;
    case ENOSPC:
      return kNoBandwidth;
    default:
      return E_FAIL;
  }
}

UniqueFd openNode(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  return UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace lumora::platform::v4l2
