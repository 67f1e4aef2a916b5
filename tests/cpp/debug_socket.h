// Binding a listener to an address of the debugger channel, for the tests'
// listeners. Runs on the test thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/debug_channel.h"

namespace lumora::test {

inline sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A datagram socket bound to `path` (the channel's directory is made when
// missing; a socket file nobody holds any more is replaced), or -1 when
// another listener holds the address or it cannot be bound.
inline int bindDebugSocket(const std::string& path) {
  if (!platform::debugchannel::makePrivateDirectory()) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_un address = socketAddress(path);
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(fd, raw, sizeof address) == 0) return fd;
  if (errno == EADDRINUSE) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool stale =
        probe >= 0 && ::connect(probe, raw, sizeof address) != 0 && errno == ECONNREFUSED;
    if (probe >= 0) ::close(probe);
    if (stale && ::unlink(path.c_str()) == 0 && ::bind(fd, raw, sizeof address) == 0) return fd;
  }
  ::close(fd);
  return -1;
}

// Closes a listener bound by bindDebugSocket and removes its socket file.
inline void closeDebugSocket(int fd, const std::string& path) {
  if (fd < 0) return;
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace lumora::test
