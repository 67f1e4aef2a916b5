// The debugger channel on Linux: each message is one datagram of UTF-8 text,
// sent without waiting to this process's socket in the user's private
// directory ("debug.<pid>") and, only when nobody listens there, to the
// user's one ("debug"); see platform/debug_channel.h. A message that finds no
// listener, or a listener whose queue is full, is dropped at once: the
// channel never slows the camera. Drops into a full queue are counted and
// reported by a note after the next message that gets through. Callable from
// any thread, also while the process is tearing down.
#include "platform/system/debug_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/system/win32.h"

namespace {

constexpr unsigned long kReplacementCharacter = 0xFFFD;
constexpr unsigned long kMaxCodePoint = 0x10FFFF;
constexpr unsigned long kSurrogateFirst = 0xD800;
constexpr unsigned long kSurrogateLast = 0xDFFF;

// UTF-8: code points below each limit take one more byte than the last; every
// byte after the first carries six bits behind the tag 10xxxxxx.
constexpr unsigned long kOneByteLimit = 0x80;
constexpr unsigned long kTwoByteLimit = 0x800;
constexpr unsigned long kThreeByteLimit = 0x10000;
constexpr unsigned kBitsPerContinuation = 6;
constexpr unsigned long kContinuationMask = 0x3F;
constexpr unsigned long kContinuationTag = 0x80;
constexpr unsigned long kTwoByteTag = 0xC0;
constexpr unsigned long kThreeByteTag = 0xE0;
constexpr unsigned long kFourByteTag = 0xF0;

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp > kMaxCodePoint || (cp >= kSurrogateFirst && cp <= kSurrogateLast)) {
    cp = kReplacementCharacter;
  }
  int continuations = 0;
  unsigned long lead = cp;
  if (cp >= kThreeByteLimit) {
    continuations = 3;
    lead = kFourByteTag | (cp >> (3 * kBitsPerContinuation));
  } else if (cp >= kTwoByteLimit) {
    continuations = 2;
    lead = kThreeByteTag | (cp >> (2 * kBitsPerContinuation));
  } else if (cp >= kOneByteLimit) {
    continuations = 1;
    lead = kTwoByteTag | (cp >> kBitsPerContinuation);
  }
  out += static_cast<char>(lead);
  for (int i = continuations - 1; i >= 0; --i) {
    out += static_cast<char>(
        kContinuationTag |
        ((cp >> (static_cast<unsigned>(i) * kBitsPerContinuation)) & kContinuationMask));
  }
}

std::string toUtf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    appendUtf8(out, static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(*p)));
  }
  return out;
}

constexpr char kRuntimeSubdirectory[] = "lumora";
constexpr char kTemporaryPrefix[] = "/tmp/lumora-";
constexpr char kUserName[] = "debug";
// "/debug." and a pid of at most 20 digits.
constexpr size_t kLongestName = sizeof(kUserName) + 1 + 20;
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kGroupOrOthers = 0077;
constexpr mode_t kGroupOrOthersWrite = S_IWGRP | S_IWOTH;
constexpr uid_t kRootUid = 0;

// The channel's directory, fixed once per process. Plain bytes: messages are
// still written while the process tears down, after other statics may be gone.
struct ChannelPaths {
  char directory[sizeof(sockaddr_un::sun_path)];
  bool usable;  // the longest address in it fits a socket address
};
static_assert(std::is_trivially_destructible_v<ChannelPaths>);

ChannelPaths computePaths() {
  ChannelPaths paths{};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  int length = 0;
  if (runtime != nullptr && runtime[0] == '/') {
    length = std::snprintf(paths.directory, sizeof paths.directory, "%s/%s", runtime,
                           kRuntimeSubdirectory);
  } else {
    length = std::snprintf(paths.directory, sizeof paths.directory, "%s%lu", kTemporaryPrefix,
                           static_cast<unsigned long>(::geteuid()));
  }
  paths.usable = length > 0 && static_cast<size_t>(length) + kLongestName < sizeof paths.directory;
  return paths;
}

const ChannelPaths& channelPaths() {
  static const ChannelPaths paths = computePaths();
  return paths;
}

// Fixed at library load on the loading thread, so no worker thread reads the
// environment while the program may be changing it.
[[maybe_unused]] const ChannelPaths& loadTimePaths = channelPaths();

// Once the directory was found private it stays so: /tmp is sticky and the
// runtime directory is the user's, so nobody else can swap it out.
std::atomic<bool> directoryVerified{false};
std::atomic<uint64_t> droppedTotal{0};
std::atomic<uint64_t> droppedUnreported{0};

// The one sending socket of the process. Created on first use and never
// closed: messages are still written while the process tears down, after
// other statics may be gone, and an int has no destructor that could run
// first. -1 when the socket could not be made; messages are then dropped.
int channelSocket() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

// The socket address of `name` in the channel's directory; false when it
// does not fit.
bool addressOf(const char* name, sockaddr_un* address) {
  const ChannelPaths& paths = channelPaths();
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  const int length =
      std::snprintf(address->sun_path, sizeof address->sun_path, "%s/%s", paths.directory, name);
  return paths.usable && length > 0 && static_cast<size_t>(length) < sizeof address->sun_path;
}

// Sends `message` to `address` without waiting; the errno of the failure, or
// 0 when the datagram was queued.
int sendTo(int fd, const sockaddr_un& address, const char* message, size_t length) {
  const ssize_t sent = ::sendto(fd, message, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent < 0 ? errno : 0;
}

// After a message got through: the count of those dropped before it.
void reportDrops(int fd, const sockaddr_un& address) {
  const uint64_t dropped = droppedUnreported.exchange(0);
  if (dropped == 0) return;
  char note[64];
  const int length = std::snprintf(note, sizeof note,
                                   "Debugger channel: %" PRIu64 " messages dropped\r\n", dropped);
  if (length <= 0 || sendTo(fd, address, note, static_cast<size_t>(length)) != 0) {
    droppedUnreported.fetch_add(dropped);
  }
}

}  // namespace

namespace lumora::platform::debugchannel {

std::string directory() {
  return channelPaths().directory;
}

std::string processAddress(pid_t pid) {
  return directory() + "/" + kUserName + "." + std::to_string(pid);
}

std::string userAddress() {
  return directory() + "/" + kUserName;
}

bool isPrivateDirectory(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & kGroupOrOthers) != 0) {
    return false;
  }
  // Whoever may rename entries of the parent could put a directory of their
  // own in its place.
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat above{};
  if (slash == std::string::npos || ::stat(parent.c_str(), &above) != 0) return false;
  if (above.st_uid != ::geteuid() && above.st_uid != kRootUid) return false;
  return (above.st_mode & kGroupOrOthersWrite) == 0 || (above.st_mode & S_ISVTX) != 0;
}

bool makePrivateDirectory() {
  const std::string path = directory();
  if (::mkdir(path.c_str(), kPrivateMode) != 0 && errno != EEXIST) return false;
  return isPrivateDirectory(path);
}

uint64_t droppedMessages() {
  return droppedTotal.load();
}

}  // namespace lumora::platform::debugchannel

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || *text == L'\0') return;
  const int fd = channelSocket();
  if (fd < 0) return;
  const int savedErrno = errno;  // a trace must not disturb the caller's errno
  if (!directoryVerified.load(std::memory_order_relaxed)) {
    if (!lumora::platform::debugchannel::isPrivateDirectory(channelPaths().directory)) {
      errno = savedErrno;
      return;
    }
    directoryVerified.store(true, std::memory_order_relaxed);
  }
  const std::string message = toUtf8(text);

  char processName[sizeof kUserName + 24];
  std::snprintf(processName, sizeof processName, "%s.%ld", kUserName,
                static_cast<long>(::getpid()));
  sockaddr_un address{};
  if (!addressOf(processName, &address)) {
    errno = savedErrno;
    return;
  }
  // ENOENT: no socket at the path; ECONNREFUSED: a socket nobody holds.
  int error = sendTo(fd, address, message.data(), message.size());
  if ((error == ENOENT || error == ECONNREFUSED) && addressOf(kUserName, &address)) {
    error = sendTo(fd, address, message.data(), message.size());
  }
  if (error == EAGAIN) {
    droppedTotal.fetch_add(1);
    droppedUnreported.fetch_add(1);
  } else if (error == 0) {
    reportDrops(fd, address);
  }
  errno = savedErrno;
}
