// The engine on a Windows machine without cameras (Wine has none): the
// system device enumerator's empty video input category, the bound
// operations before any open, an open of an index that does not exist, and
// the frame event a failed open leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_output.h"
#include "debug_listener.h"
#include "discovery/device_enumerator.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "test_camera.h"

namespace lumora::test {
namespace {

constexpr uint32_t kInvalidDeviceIndexCode = 4294967288u;  // 2^32 - 8

const char kOpenPrelude[] =
    "Open DevicesOstra-Open Devices:is_init == Result::NotInitialized\n"
    "Ostra-Open Devices:if (!(enumerate->isValidIndex(deviceIndex))) \n";

TEST(NoDevice, TheEnumeratorCountsNothing) {
  DeviceEnumerator enumerator;
  // The empty category answers S_FALSE without an enumerator: not an open category.
  EXPECT_FALSE(enumerator.scanDevNodes());
  EXPECT_EQ(enumerator.devNodeMask, 0u);
  EXPECT_FALSE(enumerator.isValidIndex(0));
  DeviceInfo info = {};
  info.friendlyName[0] = 'K';
  EXPECT_FALSE(enumerator.getDeviceInfo(0, &info));
  EXPECT_EQ(info.friendlyName[0], 'K');  // left as it was

  EXPECT_EQ(ops::getDeviceCount(), std::nullopt);
  EXPECT_EQ(ops::getDeviceInfo(0), std::nullopt);
}

TEST(NoDevice, OpenOfAnIndexThatDoesNotExistIsRefused) {
  for (uint32_t index : {0u, 1u, 4294967295u}) {
    uint32_t code = 0;
    EXPECT_EQ(consoleOf([&] { code = ops::openDevice(index); }), kOpenPrelude) << index;
    EXPECT_EQ(code, kInvalidDeviceIndexCode) << index;
    EXPECT_EQ(ops::moduleState().is_opened, CameraNotOpened);
  }
  EXPECT_EQ(ops::closeDevice(), CameraNotOpened);
  EXPECT_TRUE(ops::camCloseDevice());  // the code is not zero
}

TEST(NoDevice, FrameAndFormatOperationsBeforeAnyOpen) {
  DebugListener channel;
  // No frame event exists yet: the failed wait reads the empty buffer.
  EXPECT_EQ(ops::getframe().code, TimeoutError);
  EXPECT_EQ(ops::getFormat(), std::nullopt);
  EXPECT_EQ(ops::getCameraProperties(0), std::nullopt);
  EXPECT_FALSE(ops::setFormat(640, 480, L"UYVY"));
  EXPECT_EQ(channel.drain(),
            (std::vector<std::string>{"setFormat ++\r\n", " deinitCapture 2\n", "initCapture ++\n",
                                      "isOpened ++\n", "isOpened False\n"}));

  UVCProp prop;
  EXPECT_EQ(ops::getUVCControl(0, prop), NoPropertyValueGet);
  EXPECT_EQ(ops::setUVCControl(0, 1, false), NoPropertyValueSet);
}

TEST(NoDevice, TheFrameEventIsPrivateToTheProcess) {
  ops::startModule();
  Camera camera;
  DeviceInfo info = {};
  // No device matches, but the open creates its frame event first.
  EXPECT_FALSE(camera->CInit(info));
  HANDLE event = camera.engine.frameWaitEvent.load();
  ASSERT_NE(event, nullptr);

  const std::wstring ownName = L"FrameWaitEvent." + std::to_wstring(GetCurrentProcessId());
  HANDLE own = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, ownName.c_str());
  ASSERT_NE(own, nullptr);
  // The same object: a signal through one handle ends a wait on the other.
  ASSERT_TRUE(SetEvent(own));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(own);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"FrameWaitEvent"), nullptr);
  CloseHandle(event);
  camera.engine.frameWaitEvent.store(nullptr);
}

}  // namespace
}  // namespace lumora::test
