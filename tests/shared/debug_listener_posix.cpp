// The Linux side of DebugListener: a datagram socket bound to an address of
// the debugger channel, read by a thread of its own or on demand.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "debug_listener.h"
#include "platform/system/debug_channel.h"

namespace lumora::test {
namespace {

// Larger than any datagram of the channel.
constexpr size_t kMaxDatagram = 16384;
// How often the reader thread looks whether it is asked to stop.
constexpr int kPollSliceMs = 20;

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A datagram socket bound to `path` (the channel's directory is made when
// missing; a socket file nobody holds any more is replaced), or -1 when
// another listener holds the address or it cannot be bound.
int bindSocket(const std::string& path) {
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

}  // namespace

DebugListener::DebugListener()
    : DebugListener(platform::debugchannel::processAddress(::getpid())) {}

DebugListener::DebugListener(std::string path, Reading reading)
    : path_(std::move(path)), fd_(bindSocket(path_)) {
  if (fd_ >= 0 && reading == Reading::inBackground) reader_ = std::thread([this] { readLoop(); });
}

DebugListener::~DebugListener() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool DebugListener::bound() const {
  return fd_ >= 0;
}

// A datagram is taken from the socket and stored under one hold of the
// mutex, so a drain() that empties the socket itself sees every message in
// the order it was sent.
void DebugListener::collectQueued() {
  if (fd_ < 0) return;
  std::string buffer(kMaxDatagram, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) break;
    messages_.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
}

void DebugListener::waitForMore(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  if (reader_.joinable()) {
    arrived_.wait_until(lock, until);
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd p{fd_, POLLIN, 0};
  lock.unlock();
  ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
  lock.lock();
}

void DebugListener::readLoop() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const bool ready = ::poll(&p, 1, kPollSliceMs) == 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    if (!ready) continue;
    collectQueued();
    arrived_.notify_all();
  }
}

}  // namespace lumora::test
