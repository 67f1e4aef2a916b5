// A source read by one reader after another (a format change builds a new
// reader and keeps the old one waiting): each reader's callback has a queue
// of its own, events go to the newest reader, and nothing is queued after
// the shutdown.
#include <gtest/gtest.h>
#include <mferror.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "com_apartment.h"
#include "ops/operations.h"
#include "platform/com/com_ptr.h"
#include "platform/windows/reader_event_queues.h"

namespace lumora::test {
namespace {

using platform::ReaderEventQueues;
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr auto kQuiet = std::chrono::milliseconds(300);

// A reader's event callback: takes each event it is woken for and asks again.
class Waiter final : public IMFAsyncCallback {
 public:
  explicit Waiter(ReaderEventQueues& queues) : queues_(queues) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
      *ppv = static_cast<IMFAsyncCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // on the test's stack
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* result) override {
    ComPtr<IMFMediaEvent> event;
    const HRESULT hr = queues_.endGetEvent(result, event.put());
    std::lock_guard<std::mutex> lock(mutex_);
    if (SUCCEEDED(hr)) {
      MediaEventType type = MEUnknown;
      event->GetType(&type);
      types_.push_back(type);
      queues_.beginGetEvent(this, nullptr);
    }
    changed_.notify_all();
    return S_OK;
  }

  HRESULT ask() { return queues_.beginGetEvent(this, nullptr); }
  bool waitForEvents(size_t count, std::chrono::milliseconds wait = kDeadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return types_.size() >= count; });
  }
  std::vector<MediaEventType> types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

 private:
  ReaderEventQueues& queues_;
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MediaEventType> types_;
};

class ReaderEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ops::startModule();
    ASSERT_HRESULT_SUCCEEDED(queues_.initialise());
  }
  void TearDown() override { queues_.shutdown(); }

  HRESULT queue(MediaEventType type) { return queues_.queue(type, GUID_NULL, S_OK, nullptr); }

  ComApartment apartment_;
  ReaderEventQueues queues_;
};

TEST_F(ReaderEvents, TheNewestReaderGetsTheEventsAndTheOldOnesWaitUnfed) {
  Waiter first(queues_);
  ASSERT_HRESULT_SUCCEEDED(first.ask());
  ASSERT_HRESULT_SUCCEEDED(queue(MESourceStarted));
  ASSERT_TRUE(first.waitForEvents(1));

  // A format change: the old reader still waits when the new one asks.
  Waiter second(queues_);
  ASSERT_HRESULT_SUCCEEDED(second.ask());
  ASSERT_HRESULT_SUCCEEDED(queue(MESourceStarted));
  ASSERT_HRESULT_SUCCEEDED(queue(MESourceStopped));
  ASSERT_TRUE(second.waitForEvents(2));
  EXPECT_EQ(second.types(), (std::vector<MediaEventType>{MESourceStarted, MESourceStopped}));
  EXPECT_FALSE(
      first.waitForEvents(2, std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet)));
  EXPECT_EQ(first.types(), (std::vector<MediaEventType>{MESourceStarted}));

  // After the shutdown nothing is queued and nobody can wait (whether a wait
  // still pending is ended is the platform's queue's: Wine's leaves it).
  queues_.shutdown();
  EXPECT_EQ(queue(MESourceStarted), MF_E_SHUTDOWN);
  EXPECT_EQ(second.ask(), MF_E_SHUTDOWN);
  Waiter third(queues_);
  EXPECT_EQ(third.ask(), MF_E_SHUTDOWN);
}

TEST_F(ReaderEvents, EventsForAReaderToComeWaitForItsFirstRequest) {
  Waiter first(queues_);
  ASSERT_HRESULT_SUCCEEDED(first.ask());
  EXPECT_TRUE(queues_.firstAnnouncement());
  EXPECT_FALSE(queues_.firstAnnouncement());

  // Announced as new before the new reader asks for the stream's events.
  ASSERT_HRESULT_SUCCEEDED(queues_.expectNewReader());
  EXPECT_TRUE(queues_.firstAnnouncement());
  ASSERT_HRESULT_SUCCEEDED(queue(MEStreamStarted));
  Waiter second(queues_);
  ASSERT_HRESULT_SUCCEEDED(second.ask());
  ASSERT_TRUE(second.waitForEvents(1));
  EXPECT_EQ(second.types(), (std::vector<MediaEventType>{MEStreamStarted}));
  EXPECT_TRUE(first.types().empty());
  queues_.shutdown();  // lets go of the waiters, which live on this stack
}

}  // namespace
}  // namespace lumora::test
