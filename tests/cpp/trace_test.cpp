// The trace channels: the wide formatter, the debugger channel's socket, the
// 2046-character cut, the console channel and the result-name printer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/trace.h"
#include "debug_socket.h"
#include "platform/system/debug_channel.h"
#include "platform/platform.h"

namespace {

// Generous: a listener waits this long for a datagram that must come.
constexpr int kReceiveDeadlineMs = 10000;
// Larger than any message the tests send (2046 four-byte characters).
constexpr size_t kMaxDatagram = 16384;

// What the channel sends after messages were dropped, before their count.
const std::string kDropNote = "Debugger channel: ";

// The address named after this test's own process, which is where the channel sends whenever
// something listens there.
std::string processAddress() {
  return lumora::platform::debugchannel::processAddress(::getpid());
}

// A socket bound to one address of the debugger channel, read by the test
// thread. Owns its fd and its socket file.
class DebugListener {
 public:
  explicit DebugListener(const std::string& path)
      : path_(path), fd_(lumora::test::bindDebugSocket(path)) {}
  ~DebugListener() { lumora::test::closeDebugSocket(fd_, path_); }
  // A copy would close the same descriptor and remove the same socket file a second time.
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  bool bound() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The next datagram, or nullopt when none came within the deadline.
  std::optional<std::string> receive(int deadlineMs = kReceiveDeadlineMs) {
    // Any result of poll other than 1, a timeout or an error, counts as nothing received. A
    // deadline of 0 only looks at what is already queued.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, deadlineMs) != 1) return std::nullopt;
    std::string buffer(kMaxDatagram, '\0');
    // Each recv takes exactly one datagram, so message boundaries survive. One longer than the
    // buffer would be cut without notice, hence the generous size.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  const std::string path_;
  const int fd_;
};

// Runs _vsnwprintf into a buffer of exactly count places and turns the outcome into one string. A
// negative result becomes the mark <-1> followed by all count places, so a test can compare the
// result and the text that was cut in one step.
std::wstring format(size_t count, const wchar_t* fmt, ...) {
  std::wstring buffer(count + 1, L'#');  // one guard position past `count`
  va_list args;
  va_start(args, fmt);
  const int result = _vsnwprintf(buffer.data(), count, fmt, args);
  va_end(args);
  EXPECT_EQ(buffer[count], L'#') << "wrote past count";
  if (result < 0) return L"<-1>" + buffer.substr(0, count);
  // A terminator is required only when there is room for it: a result equal to count fills the
  // buffer to the last place.
  EXPECT_TRUE(static_cast<size_t>(result) == count || buffer[static_cast<size_t>(result)] == L'\0');
  return buffer.substr(0, static_cast<size_t>(result));
}

constexpr size_t kRoomy = 64;

// %s takes wide text here, as in the platform's own runtime. The size prefixes narrow the value:
// 70000 as %hd is 70000 - 65536 = 4464, and 257 as %hhu is 1. A zero printed with precision 0
// gives no digits at all.
TEST(WideFormat, Conversions) {
  const wchar_t* wide = L"\\\\?\\USB#VID_046D&PID_0825";
  const struct {
    std::wstring got;
    const wchar_t* expected;
  } cases[] = {
      {format(kRoomy, L"plain\r\n"), L"plain\r\n"},
      {format(kRoomy, L"%d|%i|%d", 42, -7, INT32_MIN), L"42|-7|-2147483648"},
      {format(kRoomy, L"%u|%x|%X|%o", 4294967295u, 0xbeefu, 0xbeefu, 8u),
       L"4294967295|beef|BEEF|10"},
      {format(kRoomy, L"%ld|%lu|%lld", -5L, 5UL, -9000000000LL), L"-5|5|-9000000000"},
      {format(kRoomy, L"%zu|%hd|%hhu", size_t{3}, 70000, 257), L"3|4464|1"},
      {format(kRoomy, L"[%5d][%-5d][%05d][%+d][% d]", 12, 12, -12, 3, 3),
       L"[   12][12   ][-0012][+3][ 3]"},
      {format(kRoomy, L"[%.3d][%.0d][%#x][%#o][%*d][%-*d]", 5, 0, 255u, 8u, 4, 1, 3, 2),
       L"[005][][0xff][010][   1][2  ]"},
      {format(kRoomy, L"lpDevicePath:%s\n", wide), L"lpDevicePath:\\\\?\\USB#VID_046D&PID_0825\n"},
      {format(kRoomy, L"%ls|%.3s|%6s|%-4s|", L"ab", L"abcdef", L"xy", L"z"),
       L"ab|abc|    xy|z   |"},
      {format(kRoomy, L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {format(kRoomy, L"%c%lc%c|%3c", L'Y', L'8', 0x20AC, L'q'), L"Y8\u20AC|  q"},
      {format(kRoomy, L"100%%"), L"100%"},
      // An unknown conversion ends formatting; later arguments are never read.
      {format(kRoomy, L"a%d %p %s", 1, nullptr, 5), L"a1 %p %s"},
      {format(kRoomy, L"%hs %d", "narrow", 1), L"%hs %d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(WideFormat, CountLimitsWhatIsWritten) {
  const struct {
    size_t count;
    std::wstring expected;  // "<-1>" marks the failure result
  } cases[] = {
      {6, L"abcde"},     // fits with its terminator
      {5, L"abcde"},     // fills the buffer exactly: no terminator, length returned
      {4, L"<-1>abcd"},  // does not fit: cut, -1
      {0, L"<-1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.count, L"%s", L"abcde"), c.expected) << c.count;
  // The width is far beyond the buffer, so only the first three spaces fit and the guard in
  // format() would catch any more.
  EXPECT_EQ(format(3, L"%100000d", 1), L"<-1>   ");  // huge padding is counted, not written
}

TEST(DebugChannel, MessagesReachTheProcessAddressAsUtf8) {
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  // The text holds characters of one, two, three and four bytes in UTF-8; the last one lies beyond
  // 16 bits.
  debugTrace(1, L"lpDevicePath:%s\n", L"\\\\?\\usb#vid_1234&pid_5678#\u00e9\u20ac\U0001F600");
  EXPECT_EQ(listener.receive(),
            "lpDevicePath:\\\\?\\usb#vid_1234&pid_5678#\xC3\xA9\xE2\x82\xAC"
            "\xF0\x9F\x98\x80\n");
  debugTrace(1, L"iSelectedVidCaptureDev:%d\n", -1);
  EXPECT_EQ(listener.receive(), "iSelectedVidCaptureDev:-1\n");
  debugWrite(L"isOpened ++\n");
  EXPECT_EQ(listener.receive(), "isOpened ++\n");
  // debugWrite passes its text on as it is, so percent signs in it must not be read as
  // conversions.
  debugWrite(L"100% %s unformatted\n");
  EXPECT_EQ(listener.receive(), "100% %s unformatted\n");
}

TEST(DebugChannel, DisabledMessagesAreNotWritten) {
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  // Datagrams arrive in the order they were sent, so if this one had gone out, it would be
  // received ahead of the next.
  debugTrace(0, L"silenced %s %d\n", L"text", 5);
  debugWrite(L"after\n");
  EXPECT_EQ(listener.receive(), "after\n");  // nothing came before it
}

TEST(DebugChannel, LongMessagesAreCutTo2046Characters) {
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  const struct {
    size_t length;
    size_t arrives;
  } cases[] = {
      {2045, 2045},
      {2046, 2046},
      {2047, 2046},
      {5000, 2046},
  };
  for (const auto& c : cases) {
    std::wstring text(c.length, L'x');
    // The mark sits on the last character: a message of 2046 still ends in E, while one of 2047
    // loses just that E and arrives as 2046 times x.
    text.back() = L'E';  // shows whether the end survived
    debugTrace(1, L"%s", text.c_str());
    const std::optional<std::string> got = listener.receive();
    ASSERT_TRUE(got.has_value()) << c.length;
    std::string expected(c.arrives, 'x');
    if (c.arrives == c.length) expected.back() = 'E';
    EXPECT_EQ(*got, expected) << c.length;
  }
}

TEST(DebugChannel, FallsBackToTheUserAddressOnlyWhenTheProcessHasNoListener) {
  // No test leaves a listener on the process address behind, since each closes its own when it
  // ends. The first message below therefore has only this one to go to.
  DebugListener userWide(lumora::platform::debugchannel::userAddress());
  if (!userWide.bound()) GTEST_SKIP() << "a monitor already listens on the user address";
  // Other processes of the user may write to the user address too: look for ours.
  const std::string token = "fallback-" + std::to_string(::getpid());
  // Skips messages that lack the token and returns nullopt once nothing more arrives within the
  // deadline.
  auto receiveOurs = [&](DebugListener& listener) -> std::optional<std::string> {
    for (;;) {
      std::optional<std::string> got = listener.receive();
      if (!got || got->find(token) != std::string::npos) return got;
    }
  };

  debugTrace(1, L"first %s\n", std::wstring(token.begin(), token.end()).c_str());
  EXPECT_EQ(receiveOurs(userWide), "first " + token + "\n");
  {
    // The inner scope matters: when it ends, this listener closes and its address disappears, so
    // the third message has to fall back again.
    DebugListener own(processAddress());
    ASSERT_TRUE(own.bound());
    debugTrace(1, L"second %s\n", std::wstring(token.begin(), token.end()).c_str());
    EXPECT_EQ(receiveOurs(own), "second " + token + "\n");
  }
  debugTrace(1, L"third %s\n", std::wstring(token.begin(), token.end()).c_str());
  // The second message went to the process address only.
  EXPECT_EQ(receiveOurs(userWide), "third " + token + "\n");
}

TEST(DebugChannel, NoListenerMeansTheMessageIsDropped) {
  debugTrace(1, L"nobody listens %d\n", 1);  // must neither block nor fail
  // The listener is bound only after the first message was sent. Receiving the second one first
  // shows that the channel kept nothing for later.
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  debugWrite(L"next\n");
  EXPECT_EQ(listener.receive(), "next\n");
}

TEST(DebugChannel, MessagesFromTwoThreadsArriveWhole) {
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  constexpr int kMessagesPerThread = 3000;
  constexpr size_t kMessageLength = 1500;
  auto writer = [&](wchar_t letter) {
    const std::wstring body(kMessageLength, letter);
    // The letter and the number together make each message unique, which the check for duplicates
    // below relies on.
    for (int i = 0; i < kMessagesPerThread; ++i) debugTrace(1, L"%s %d\n", body.c_str(), i);
  };
  std::atomic<int> finished{0};
  auto run = [&](wchar_t letter) {
    writer(letter);
    // Counted only after the thread's last send, so a count of 2 means that no further message can
    // be on its way.
    ++finished;
  };
  std::thread a(run, L'a');
  std::thread b(run, L'b');
  // Joins the writers also when an assertion below ends the test early.
  struct JoinBoth {
    std::thread& a;
    std::thread& b;
    // Destroying a std::thread that was not joined ends the whole program. This object is declared
    // after the threads, so it is destroyed before them.
    ~JoinBoth() {
      a.join();
      b.join();
    }
  } joinBoth{a, b};

  // A listener's queue is short and a full queue drops messages, so only what
  // arrives is checked: every datagram must be one whole message.
  constexpr int kPollSliceMs = 50;
  std::set<std::string> seen;
  int received = 0;
  for (;;) {
    // Read before receive, not after. If the writers were done by then and the queue is empty,
    // everything has been read. Checked afterwards, the flag could turn true just after an empty
    // receive, and messages sent in between would be lost.
    const bool writersDone = finished.load() == 2;
    const std::optional<std::string> got = listener.receive(writersDone ? 0 : kPollSliceMs);
    if (!got) {
      if (writersDone) break;
      continue;
    }
    if (got->rfind(kDropNote, 0) == 0) continue;  // the count of the dropped ones
    ++received;
    // The body is followed by at least a space, one digit and a newline, so the shortest message
    // has 1503 characters.
    ASSERT_GT(got->size(), kMessageLength + 2);
    const char letter = (*got)[0];
    ASSERT_TRUE(letter == 'a' || letter == 'b');
    // The first character that differs from the letter must come right after the body. Text of the
    // other thread mixed in would bring it forward.
    ASSERT_EQ(got->find_first_not_of(letter), kMessageLength) << *got;
    const std::string tail = got->substr(kMessageLength);
    // The number is read and written out again, so anything between it and the newline, or a
    // second message attached to the end, makes the two differ.
    EXPECT_EQ(tail, " " + std::to_string(std::stoi(tail.substr(1))) + "\n");
    EXPECT_TRUE(seen.insert(*got).second) << "a message arrived twice";
  }
  EXPECT_GT(received, 0);
}

TEST(DebugChannel, AFullQueueDropsAtOnceAndTheCountFollowsTheNextMessage) {
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  // Far more than a listener's queue holds, sent while nobody reads.
  constexpr int kBurst = 3000;
  const std::wstring body(1000, L'z');
  // The counter runs for the whole process and earlier tests may have raised it, so only the
  // difference counts.
  const uint64_t before = lumora::platform::debugchannel::droppedMessages();
  for (int i = 0; i < kBurst; ++i) debugTrace(1, L"%s %d\n", body.c_str(), i);
  const uint64_t dropped = lumora::platform::debugchannel::droppedMessages() - before;
  // If nothing was dropped, the rest of the test would prove nothing.
  ASSERT_GT(dropped, 0u);

  uint64_t queued = 0;
  while (listener.receive(0)) ++queued;
  // Each message of the burst must be either in the queue or in the count, never in both or in
  // neither.
  EXPECT_EQ(queued + dropped, static_cast<uint64_t>(kBurst));
  debugWrite(L"after\n");
  EXPECT_EQ(listener.receive(), "after\n");
  // The note comes after the message that got through, not ahead of it, and carries the number
  // dropped since the burst began.
  EXPECT_EQ(listener.receive(), kDropNote + std::to_string(dropped) + " messages dropped\r\n");
  debugWrite(L"later\n");
  EXPECT_EQ(listener.receive(), "later\n");  // reported once
  EXPECT_EQ(listener.receive(0), std::nullopt);
}

TEST(DebugChannel, AddressesLieInADirectoryOnlyTheUserCanEnter) {
  namespace channel = lumora::platform::debugchannel;
  ASSERT_TRUE(channel::makePrivateDirectory());
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link to a directory would not pass the next
  // check.
  ASSERT_EQ(::lstat(channel::directory().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  // The mask covers all rights of the group and of others; not one of these bits may be set.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  EXPECT_EQ(channel::processAddress(42), channel::directory() + "/debug.42");
  EXPECT_EQ(channel::userAddress(), channel::directory() + "/debug");
}

TEST(DebugChannel, AbstractNamesHearNothing) {
  // Anyone can bind an abstract name; the channel must not use them.
  const std::string names[] = {"lumora-debug", "lumora-debug." + std::to_string(::getpid())};
  std::vector<int> squatters;
  for (const std::string& name : names) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // On Linux a name whose first byte is zero is abstract and has no file. The structure was
    // zeroed, so writing from the second byte on leaves that mark in place.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length of an abstract name is part of the name, so it counts the leading zero and the
    // characters but no terminator; a longer length would bind another name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      squatters.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  // A name that is already taken is passed over, but with none bound the test would have nobody to
  // listen.
  ASSERT_FALSE(squatters.empty());
  DebugListener own(processAddress());
  ASSERT_TRUE(own.bound());
  debugWrite(L"private\n");
  // Receiving the message here shows that it really was sent, so the silence of the other sockets
  // means something.
  EXPECT_EQ(own.receive(), "private\n");
  // A datagram is queued when its send returns: nothing more is on its way.
  for (const int fd : squatters) {
    char byte = 0;
    // MSG_DONTWAIT makes recv fail at once on an empty queue instead of blocking the test.
    EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
}

struct DirectoryCase {
  const char* name;
  mode_t parentMode;
  mode_t mode;
  // When set, the path checked is a link to the directory rather than the directory itself.
  bool symlink;
  bool isPrivate;
};

class PrivateDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(PrivateDirectory, OnlyTheUsersOwnDirectoryCounts) {
  // mkdtemp writes the name it chose over the X characters, so this has to be an array that can be
  // changed.
  char parent[] = "/tmp/lumora-dir-test-XXXXXX";
  ASSERT_NE(::mkdtemp(parent), nullptr);
  const std::string dir = std::string(parent) + "/channel";
  const std::string link = std::string(parent) + "/link";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The mode given to mkdir is reduced by the process's umask, so chmod sets the exact one.
  ASSERT_EQ(::chmod(dir.c_str(), GetParam().mode), 0);
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(parent, GetParam().parentMode), 0);
  EXPECT_EQ(lumora::platform::debugchannel::isPrivateDirectory(GetParam().symlink ? link : dir),
            GetParam().isPrivate);
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
  ::rmdir(parent);
}

// One right for the group or for others is enough to refuse a directory, and so is reaching it
// through a link. The parent counts too: whoever may write to it can swap the directory for
// another, unless the sticky bit limits renaming to the owner, which is why 01777 passes and 0777
// does not.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateDirectory,
    ::testing::Values(DirectoryCase{"Private", 0700, 0700, false, true},
                      DirectoryCase{"GroupMayEnter", 0700, 0710, false, false},
                      DirectoryCase{"OthersMayEnter", 0700, 0701, false, false},
                      DirectoryCase{"OthersMayRead", 0700, 0744, false, false},
                      DirectoryCase{"Symlink", 0700, 0700, true, false},
                      DirectoryCase{"ParentOthersMayRename", 0777, 0700, false, false},
                      DirectoryCase{"StickyParent", 01777, 0700, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleTrace, WritesExactlyWhatIsPassed) {
  testing::internal::CaptureStdout();
  // No newline is added to the text, so the next message follows on the same line in the expected
  // output.
  consoleTrace("Open Devices");
  consoleTrace("Ostra-Open Devices:is_init == Result::NotInitialized\n");
  consoleTrace("%d|%s|", -7, "txt");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Open DevicesOstra-Open Devices:is_init == Result::NotInitialized\n-7|txt|");
}

TEST(ResultNames, EveryCodeAndUnknownValues) {
  // Besides every known code, the table holds the values next to them: 0 and 2 around 1, and -20,
  // -254 and -256 at the edges of the gap between -19 and -255.
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {1, "Ok\n"},
      {-1, "NotInitialized\n"},
      {-2, "NotDeInitialized\n"},
      {-3, "InvalidFrameType\n"},
      {-4, "NoStreaming\n"},
      {-5, "AlreadyStreaming\n"},
      {-6, "InvalidNode\n"},
      {-7, "CameraNotOpened\n"},
      {-8, "InvalidDeviceIndex\n"},
      {-9, "NoDeviceConnected\n"},
      {-10, "NoPropertyValueGet\n"},
      {-11, "NoPropertyValueSet\n"},
      {-12, "SysCallFail\n"},
      {-13, "InvalidValue\n"},
      {-14, "HidWriteFail\n"},
      {-15, "HidReadFail\n"},
      {-16, "UVCOpenFail\n"},
      {-17, "TimeoutError\n"},
      {-18, "InvalidBuffer\n"},
      {-19, "InvalidHidHandle\n"},
      {-255, "Others\n"},
      {0, "Unknown value\n"},
      {2, "Unknown value\n"},
      {-20, "Unknown value\n"},
      {-254, "Unknown value\n"},
      {-256, "Unknown value\n"},
      {INT32_MIN, "Unknown value\n"},
  };
  for (const auto& c : cases) {
    // Output is captured anew for each code, so a wrong name is reported with the code it belongs
    // to.
    testing::internal::CaptureStdout();
    printResultName(c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.code;
  }
}

}  // namespace
