#include "platform/virtual/description_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumora::platform::vcam {
namespace {

// What a writer does to the file: a write that finished, a replacement
// (rename over it, the way to change it at once), a new file, a removal.
// Not IN_MODIFY: a file read half-written would describe nothing.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
// The directory itself going away ends the watch.
constexpr uint32_t kDirectoryEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// Room for many events at once; each is a header and a name.
constexpr size_t kEventBufferBytes = 16 * 1024;

}  // namespace

std::unique_ptr<DescriptionWatch> DescriptionWatch::start(const std::string& path,
                                                          std::function<void()> onChange) {
  const size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return nullptr;
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return nullptr;
  if (::inotify_add_watch(inotify.get(), directory.c_str(),
                          kFileEvents | kDirectoryEvents | IN_ONLYDIR) < 0) {
    return nullptr;
  }
  UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop.valid()) return nullptr;
  std::unique_ptr<DescriptionWatch> watch(new DescriptionWatch(
      std::move(inotify), std::move(stop), std::move(name), std::move(onChange)));
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

DescriptionWatch::DescriptionWatch(UniqueFd inotify, UniqueFd stop, std::string name,
                                   std::function<void()> onChange)
    : inotify_(std::move(inotify)),
      stop_(std::move(stop)),
      name_(std::move(name)),
      onChange_(std::move(onChange)) {}

DescriptionWatch::~DescriptionWatch() {
  const uint64_t one = 1;
  while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
}

void DescriptionWatch::run() {
  alignas(inotify_event) char buffer[kEventBufferBytes];
  for (;;) {
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    bool changed = false;
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      changed = concernsFile(buffer, static_cast<size_t>(n)) || changed;
    }
    if (changed) onChange_();
  }
}

bool DescriptionWatch::concernsFile(const char* buffer, size_t length) const {
  bool concerns = false;
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    inotify_event event;
    std::memcpy(&event, buffer + offset, sizeof event);
    const char* name = buffer + offset + sizeof(inotify_event);
    // Lost events may have been about the file; the directory gone takes it along.
    if (event.mask & (IN_Q_OVERFLOW | kDirectoryEvents)) concerns = true;
    if (event.len > 0 && name_ == std::string(name, ::strnlen(name, event.len))) concerns = true;
    offset += sizeof(inotify_event) + event.len;
  }
  return concerns;
}

}  // namespace lumora::platform::vcam
