// The media source of our own under the platform's source reader: listed as
// the one video capture device, opened by the engine by its path, read by
// the asynchronous reader, frame after frame with the bytes it made.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "com_apartment.h"
#include "common/result.h"
#include "file_camera.h"
#include "frame_pattern.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "platform/windows/virtual_media_source.h"
#include "test_camera.h"

namespace lumora::test {
namespace {

using platform::VirtualMediaSource;
using platform::VirtualVideoFormat;

constexpr UINT32 kWidth = 64;
constexpr UINT32 kHeight = 48;
constexpr UINT32 kFrameBytes = kWidth * kHeight * 2;  // UYVY
constexpr int kFrameAttempts = 100;

const wchar_t kSymbolicLink[] =
    L"\\\\?\\usb#vid_1234&pid_5679&mi_00#7&1a2b3c4d&0&0000#"
    L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const char kDevicePath[] =
    "\\\\?\\USB#VID_1234&PID_5679&MI_00#7&1A2B3C4D&0&0000#"
    "{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL";

class VirtualSource : public ::testing::Test {
 protected:
  void SetUp() override {
    ops::startModule();
    ASSERT_TRUE(ops::moduleState().mediaPlatform.started());
    VirtualVideoFormat format{MFVideoFormat_UYVY, kWidth, kHeight, kFrameBytes, 30, 1};
    IMFMediaSourceEx* source = nullptr;
    ASSERT_HRESULT_SUCCEEDED(VirtualMediaSource::create(format, &source));
    source_ = ComPtr<IMFMediaSourceEx>::adopt(source);
    IMFActivate* activate = nullptr;
    ASSERT_HRESULT_SUCCEEDED(FileCameraActivate::create(source_.get(), kSymbolicLink, &activate));
    activate_ = ComPtr<IMFActivate>::adopt(activate);
  }

  void TearDown() override { camera_->CloseDevice(); }

  ComApartment apartment_;
  Camera camera_;
  ComPtr<IMFMediaSourceEx> source_;
  ComPtr<IMFActivate> activate_;
};

TEST_F(VirtualSource, RefusesAnEmptyFormat) {
  IMFMediaSourceEx* source = nullptr;
  EXPECT_EQ(VirtualMediaSource::create(VirtualVideoFormat{}, &source), E_INVALIDARG);
  EXPECT_EQ(source, nullptr);
}

TEST_F(VirtualSource, ShutsDownOnceAndThenRefusesEverything) {
  EXPECT_HRESULT_SUCCEEDED(source_->Shutdown());
  EXPECT_EQ(source_->Shutdown(), MF_E_SHUTDOWN);
  DWORD characteristics = 0;
  EXPECT_EQ(source_->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
  IMFPresentationDescriptor* descriptor = nullptr;
  EXPECT_EQ(source_->CreatePresentationDescriptor(&descriptor), MF_E_SHUTDOWN);
}

TEST_F(VirtualSource, TheEngineOpensItByPathAndReadsItsFramesInOrder) {
  FileCameraList devices(activate_.get());
  DeviceInfo info = {};
  std::strncpy(info.devicePath, kDevicePath, sizeof info.devicePath - 1);
  ASSERT_TRUE(camera_->CInit(info));

  uint32_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    FrameInfo frame = {};
    int32_t result = Others;
    for (int attempt = 0; attempt < kFrameAttempts && result == Others; ++attempt) {
      result = camera_->getframe(&frame);
    }
    ASSERT_EQ(result, Ok) << round;
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    EXPECT_STREQ(frame.pixelFormat, "UYVY");
    ASSERT_EQ(frame.size, kFrameBytes);
    uint32_t number = 0;
    std::memcpy(&number, frame.buffer, sizeof number);
    EXPECT_EQ(std::vector<uint8_t>(frame.buffer, frame.buffer + frame.size),
              patternFrame(number, kFrameBytes));
    if (round > 0) {
      EXPECT_GT(number, previous);
    }
    previous = number;
  }
}

}  // namespace
}  // namespace lumora::test
