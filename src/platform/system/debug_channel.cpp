// The debugger channel on Linux: each message is one datagram of UTF-8 text
// sent to an abstract-namespace Unix socket, first to this process's own
// address ("lumora-debug.<pid>") and, only when nobody listens there, to the
// system-wide one ("lumora-debug"). A message that finds no listener is
// dropped at once; one whose listener stays behind is dropped after a short
// bounded wait. Callable from any thread, also while the process is tearing
// down.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/system/win32.h"

namespace {

constexpr char kSystemWideName[] = "lumora-debug";
// "lumora-debug." and a pid of at most 10 digits, well within sun_path.
constexpr size_t kAddressNameCapacity = sizeof(kSystemWideName) + 16;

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

// The one sending socket of the process. Created on first use and never
// closed: messages are still written while the process tears down, after
// other statics may be gone, and an int has no destructor that could run
// first. -1 when the socket could not be made; messages are then dropped.
int channelSocket() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

// Sends `message` to the abstract address `name`; the errno of the failure,
// or 0 when the datagram was queued.
int sendTo(int fd, const char* name, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t nameLength = std::strlen(name);
  // Abstract names start with a zero byte and are exactly this long; no
  // terminator belongs to them.
  std::memcpy(address.sun_path + 1, name, nameLength);
  const auto addressLength =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
  return sent < 0 ? errno : 0;
}

// A listener's queue holds only a few datagrams (net.unix.max_dgram_qlen,
// 10 by default), so a burst of messages outruns even a reader that keeps up.
// While someone listens and is merely behind, the send is retried for a short
// bounded time; with nobody listening it still fails at once.
constexpr auto kFullQueueRetry = std::chrono::microseconds(50);
constexpr int kFullQueueRetries = 100;  // at most about 5 ms per message

int sendWhileListened(int fd, const char* name, const std::string& message) {
  int error = sendTo(fd, name, message);
  for (int i = 0; i < kFullQueueRetries && error == EAGAIN; ++i) {
    std::this_thread::sleep_for(kFullQueueRetry);
    error = sendTo(fd, name, message);
  }
  return error;
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || *text == L'\0') return;
  const int fd = channelSocket();
  if (fd < 0) return;
  const int savedErrno = errno;  // a trace must not disturb the caller's errno
  const std::string message = toUtf8(text);

  char processName[kAddressNameCapacity];
  std::snprintf(processName, sizeof processName, "%s.%ld", kSystemWideName,
                static_cast<long>(::getpid()));
  // ECONNREFUSED is what an abstract address with no socket bound to it
  // answers; any other failure drops the message.
  if (sendWhileListened(fd, processName, message) == ECONNREFUSED) {
    sendWhileListened(fd, kSystemWideName, message);
  }
  errno = savedErrno;
}
