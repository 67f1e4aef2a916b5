// The Linux debugger channel: a socket per process in a directory private to
// the user, the user-wide fallback address, dropping when nobody listens or a
// queue is full, and the count of dropped messages.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/trace.h"
#include "debug_listener.h"
#include "platform/system/debug_channel.h"

namespace {

using lumora::test::DebugListener;

// What the channel sends after messages were dropped, before their count.
const std::string kDropNote = "Debugger channel: ";

// The address that this process's own trace calls try first.
std::string processAddress() {
  return lumora::platform::debugchannel::processAddress(::getpid());
}

// Sends three messages: without a process listener, with one, and after it is gone. The first and
// third must reach the user address, the second the process listener.
TEST(DebugChannel, FallsBackToTheUserAddressOnlyWhenTheProcessHasNoListener) {
  DebugListener userWide(lumora::platform::debugchannel::userAddress());
  if (!userWide.bound()) GTEST_SKIP() << "a monitor already listens on the user address";
  // Other processes of the user may write to the user address too: look for ours.
  const std::string token = "fallback-" + std::to_string(::getpid());
  // Skips messages without our token. It also returns when receive comes back empty, so a missing
  // message ends the loop and fails the comparison.
  auto receiveOurs = [&](DebugListener& listener) -> std::optional<std::string> {
    for (;;) {
      std::optional<std::string> got = listener.receive();
      if (!got || got->find(token) != std::string::npos) return got;
    }
  };

  debugTrace(1, L"first %s\n", std::wstring(token.begin(), token.end()).c_str());
  EXPECT_EQ(receiveOurs(userWide), "first " + token + "\n");
  {
    // Lives only in this block, so the process address has no listener again when the third
    // message is sent.
    DebugListener own(processAddress());
    ASSERT_TRUE(own.bound());
    debugTrace(1, L"second %s\n", std::wstring(token.begin(), token.end()).c_str());
    EXPECT_EQ(receiveOurs(own), "second " + token + "\n");
  }
  // Had the second message reached the user address as well, it would be queued ahead of this one
  // and be returned in its place, since it carries the token too.
  debugTrace(1, L"third %s\n", std::wstring(token.begin(), token.end()).c_str());
  // The second message went to the process address only.
  EXPECT_EQ(receiveOurs(userWide), "third " + token + "\n");
}

TEST(DebugChannel, NoListenerMeansTheMessageIsDropped) {
  debugTrace(1, L"nobody listens %d\n", 1);  // must neither block nor fail
  // Bound after the first message was sent. Receiving "next" first shows that the earlier one was
  // not held back for a later listener.
  DebugListener listener(processAddress());
  ASSERT_TRUE(listener.bound());
  debugWrite(L"next\n");
  EXPECT_EQ(listener.receive(), "next\n");
}

TEST(DebugChannel, AFullQueueDropsAtOnceAndTheCountFollowsTheNextMessage) {
  // With onDemand the socket is read only when the test calls receive, so the queue can fill up.
  DebugListener listener(processAddress(), DebugListener::Reading::onDemand);
  ASSERT_TRUE(listener.bound());
  // Far more than a listener's queue holds, sent while nobody reads.
  constexpr int kBurst = 3000;
  const std::wstring body(1000, L'z');
  // The counter runs on through the whole process, so the test works with the difference.
  const uint64_t before = lumora::platform::debugchannel::droppedMessages();
  for (int i = 0; i < kBurst; ++i) debugTrace(1, L"%s %d\n", body.c_str(), i);
  const uint64_t dropped = lumora::platform::debugchannel::droppedMessages() - before;
  // If nothing was dropped, the checks below would prove nothing.
  ASSERT_GT(dropped, 0u);

  uint64_t queued = 0;
  while (listener.receive(0)) ++queued;
  // Each message of the burst was either queued or counted as dropped, none both and none neither.
  EXPECT_EQ(queued + dropped, static_cast<uint64_t>(kBurst));
  debugWrite(L"after\n");
  EXPECT_EQ(listener.receive(), "after\n");
  // The count comes as a datagram of its own, after the first message that got through.
  EXPECT_EQ(listener.receive(), kDropNote + std::to_string(dropped) + " messages dropped\r\n");
  debugWrite(L"later\n");
  EXPECT_EQ(listener.receive(), "later\n");  // reported once
  EXPECT_EQ(listener.receive(0), std::nullopt);
}

TEST(DebugChannel, AddressesLieInADirectoryOnlyTheUserCanEnter) {
  namespace channel = lumora::platform::debugchannel;
  ASSERT_TRUE(channel::makePrivateDirectory());
  struct stat info{};
  // lstat does not follow links, so a symbolic link in the directory's place would fail the next
  // check.
  ASSERT_EQ(::lstat(channel::directory().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  // The mask covers the group and other bits: 0700 leaves 0, while 0710 would leave 010.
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
    // The first byte of sun_path stays zero, which marks an abstract name on Linux; the name
    // starts after it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name is as long as the address length says, trailing zeros included, so the
    // exact length is passed: 2 + 1 + 12 = 15 for "lumora-debug".
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // A name that another process already holds is skipped; one bound name is enough for the test.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      squatters.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  ASSERT_FALSE(squatters.empty());
  // Gives the message somewhere to go, so its arrival proves that it was really sent before the
  // abstract sockets are checked.
  DebugListener own(processAddress());
  ASSERT_TRUE(own.bound());
  debugWrite(L"private\n");
  EXPECT_EQ(own.receive(), "private\n");
  // A datagram is queued when its send returns: nothing more is on its way.
  for (const int fd : squatters) {
    char byte = 0;
    EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
}

struct DirectoryCase {
  const char* name;
  mode_t parentMode;
  mode_t mode;
  // Checks the link to the directory instead of the directory itself.
  bool symlink;
  bool isPrivate;
};

class PrivateDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(PrivateDirectory, OnlyTheUsersOwnDirectoryCounts) {
  char parent[] = "/tmp/lumora-dir-test-XXXXXX";
  ASSERT_NE(::mkdtemp(parent), nullptr);
  const std::string dir = std::string(parent) + "/channel";
  const std::string link = std::string(parent) + "/link";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The umask may cut down the mode given to mkdir; chmod sets it exactly.
  ASSERT_EQ(::chmod(dir.c_str(), GetParam().mode), 0);
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(::chmod(parent, GetParam().parentMode), 0);
  EXPECT_EQ(lumora::platform::debugchannel::isPrivateDirectory(GetParam().symlink ? link : dir),
            GetParam().isPrivate);
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
  ::rmdir(parent);
}

// Whoever can write to the parent could rename the directory and put another in its place, so 0777
// fails. With the sticky bit (01777) only the owners can do that, and the same directory passes.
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

}  // namespace
