// Kernel events of the platform stand-in.
#include <gtest/gtest.h>

#include <thread>

#include "platform/platform.h"

namespace {

// Long enough that a wait that should time out does so on a busy machine,
// short enough to keep the suite quick; only the outcome is asserted.
constexpr DWORD kShortWaitMs = 10;
// A wait that must succeed.
constexpr DWORD kGenerousWaitMs = 10000;

// Closes the handle at the end of the test.
struct Handle {
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value) CloseHandle(value);
  }
  HANDLE value;
};

TEST(PlatformEventsTest, AutoResetLetsOneWaitThroughPerSignal) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event.value, nullptr);
  EXPECT_EQ(WaitForSingleObject(event.value, kShortWaitMs), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.value));
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.value, kShortWaitMs), WAIT_TIMEOUT);
}

TEST(PlatformEventsTest, ManualResetStaysSignalledUntilReset) {
  Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.value, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.value));
  EXPECT_EQ(WaitForSingleObject(event.value, kShortWaitMs), WAIT_TIMEOUT);
}

TEST(PlatformEventsTest, SameNameOpensTheSameEventWithoutResettingIt) {
  Handle first(CreateEventW(nullptr, FALSE, FALSE, L"FrameWaitEvent"));
  ASSERT_TRUE(SetEvent(first.value));
  // Opened again, even with other arguments: same event, still signalled.
  Handle second(CreateEventW(nullptr, TRUE, FALSE, L"FrameWaitEvent"));
  ASSERT_NE(second.value, nullptr);
  EXPECT_NE(second.value, first.value);
  EXPECT_EQ(WaitForSingleObject(second.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first.value, 0), WAIT_TIMEOUT) << "still auto-reset";
  Handle other(CreateEventW(nullptr, FALSE, FALSE, L"OtherEvent"));
  ASSERT_TRUE(SetEvent(other.value));
  EXPECT_EQ(WaitForSingleObject(first.value, 0), WAIT_TIMEOUT);

  // Once every handle is closed, the name makes a new event.
  ASSERT_TRUE(SetEvent(first.value));
  CloseHandle(std::exchange(first.value, nullptr));
  CloseHandle(std::exchange(second.value, nullptr));
  Handle fresh(CreateEventW(nullptr, FALSE, FALSE, L"FrameWaitEvent"));
  EXPECT_EQ(WaitForSingleObject(fresh.value, 0), WAIT_TIMEOUT);
}

TEST(PlatformEventsTest, InfiniteWaitWakesOnSignalFromAnotherThread) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::thread signaller([&] { SetEvent(event.value); });
  EXPECT_EQ(WaitForSingleObject(event.value, INFINITE), WAIT_OBJECT_0);
  signaller.join();
}

TEST(PlatformEventsTest, UnknownHandlesFail) {
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE bad : {HANDLE{nullptr}, closed, reinterpret_cast<HANDLE>(-1)}) {
    EXPECT_EQ(WaitForSingleObject(bad, kGenerousWaitMs), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
  }
}

}  // namespace
