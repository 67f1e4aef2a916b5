// The camera object's face towards the platform: interface queries, the
// reference count, and isOpened's unconditional trace.
#include <gtest/gtest.h>

#include "engine_support.h"

namespace lumora::test {
namespace {

TEST(EngineIdentity, AnswersOnlyUnknownAndReaderCallbackWithOneObject) {
  Camera camera;
  IMFSourceReaderCallback* callback = camera.devices.get();

  void* asUnknown = nullptr;
  void* asCallback = nullptr;
  // Both queries must give the same address, compared as raw void pointers: COM tells objects
  // apart by their IUnknown pointer.
  ASSERT_EQ(callback->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
  ASSERT_EQ(callback->QueryInterface(IID_IMFSourceReaderCallback, &asCallback), S_OK);
  EXPECT_EQ(asUnknown, asCallback);
  EXPECT_EQ(asCallback, static_cast<void*>(callback));
  // Each query added one reference: the module's own plus these two.
  EXPECT_EQ(callback->AddRef(), 4u);
  EXPECT_EQ(callback->Release(), 3u);
  // Gives back the two references the queries took, so the count goes from 3 to the module's own
  // 1.
  callback->Release();
  callback->Release();

  // Starts out non-null so that the check below proves a refused query writes null to it.
  void* asSource = reinterpret_cast<void*>(1);
  EXPECT_EQ(callback->QueryInterface(IID_IMFMediaSource, &asSource), E_NOINTERFACE);
  EXPECT_EQ(asSource, nullptr);
}

TEST(EngineIdentity, MatchedAddRefReleasePairsKeepTheObjectAlive) {
  Camera camera;
  IMFSourceReaderCallback* callback = camera.devices.get();
  for (int i = 0; i < 1000; ++i) {
    callback->AddRef();
    callback->Release();
  }
  // This returns 2 only if the 1000 pairs left the count at 1, with no reference lost or added.
  EXPECT_EQ(callback->AddRef(), 2u);
  EXPECT_EQ(callback->Release(), 1u);
}

TEST(EngineIdentity, IsOpenedTracesEveryCallEvenAmongSilencedMessages) {
  DebugChannel channel;
  ASSERT_TRUE(channel.bound());
  Camera camera;
  EXPECT_FALSE(camera->isOpened());
  EXPECT_FALSE(camera->isOpened());
  // The whole trace is compared, so creating the camera after the channel must add no line.
  EXPECT_EQ(channel.drain(), (std::vector<std::string>{"isOpened ++\n", "isOpened ++\n"}));
}

TEST(EngineIdentity, NotificationCallbackRefusesNull) {
  DebugChannel channel;
  Camera camera;
  // The refusal is checked through the trace alone: the entry line, then the failure line.
  camera->registerNotificationCallback(nullptr);
  EXPECT_EQ(channel.drain(),
            (std::vector<std::string>{"Devices::registerNotificationCallback ++\n",
                                      "Devices::registerNotificationCallback failed\n"}));
}

}  // namespace
}  // namespace lumora::test
