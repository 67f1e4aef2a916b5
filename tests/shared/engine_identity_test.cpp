// The camera object's face towards the platform: interface queries with the
// platform's own interface identifiers, the reference count, and isOpened's
// unconditional trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_listener.h"
#include "platform/platform.h"
#include "test_camera.h"

namespace lumora::test {
namespace {

TEST(EngineIdentity, AnswersOnlyUnknownAndReaderCallbackWithOneObject) {
  Camera camera;
  IMFSourceReaderCallback* callback = camera.devices.get();

  void* asUnknown = nullptr;
  void* asCallback = nullptr;
  ASSERT_EQ(callback->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
  ASSERT_EQ(callback->QueryInterface(IID_IMFSourceReaderCallback, &asCallback), S_OK);
  EXPECT_EQ(asUnknown, asCallback);
  EXPECT_EQ(asCallback, static_cast<void*>(callback));
  // Each query added one reference: the test's own plus these two.
  EXPECT_EQ(callback->AddRef(), 4u);
  EXPECT_EQ(callback->Release(), 3u);
  callback->Release();
  callback->Release();

  const IID* refused[] = {
      &IID_IMFMediaSource,
      &IID_IMFSourceReader,
#ifdef _WIN32
      // The stand-in platform has no asynchronous-callback interface to ask for.
      &IID_IMFAsyncCallback,
#endif
  };
  for (const IID* iid : refused) {
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback->QueryInterface(*iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(EngineIdentity, MatchedAddRefReleasePairsKeepTheObjectAlive) {
  Camera camera;
  IMFSourceReaderCallback* callback = camera.devices.get();
  constexpr int kPairs = 1000;
  for (int i = 0; i < kPairs; ++i) {
    callback->AddRef();
    callback->Release();
  }
  EXPECT_EQ(callback->AddRef(), 2u);
  EXPECT_EQ(callback->Release(), 1u);
}

TEST(EngineIdentity, IsOpenedTracesEveryCallEvenAmongSilencedMessages) {
  DebugListener channel;
  ASSERT_TRUE(channel.bound());
  Camera camera;
  EXPECT_FALSE(camera->isOpened());
  EXPECT_FALSE(camera->isOpened());
  EXPECT_EQ(channel.drain(), (std::vector<std::string>{"isOpened ++\n", "isOpened ++\n"}));
}

TEST(EngineIdentity, NotificationCallbackRefusesNull) {
  DebugListener channel;
  Camera camera;
  camera->registerNotificationCallback(nullptr);
  EXPECT_EQ(channel.drain(),
            (std::vector<std::string>{"Devices::registerNotificationCallback ++\n",
                                      "Devices::registerNotificationCallback failed\n"}));
}

}  // namespace
}  // namespace lumora::test
