// The bound operations behind Cam's methods, driven as the module drives
// them: the open state machine, its console and debugger lines, and the
// operations before any camera is open. Each test runs in a process of its
// own, so the module-level state starts fresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console_output.h"
#include "engine_support.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

using platform::faults::Call;

constexpr uint32_t kCameraNotOpenedCode = 4294967289u;     // 2^32 - 7
constexpr uint32_t kInvalidDeviceIndexCode = 4294967288u;  // 2^32 - 8
// Generous: a frame that must come is waited for this long.
constexpr uint32_t kReadDeadlineMs = 10000;

const char kOpenPrelude[] =
    "Open DevicesOstra-Open Devices:is_init == Result::NotInitialized\n"
    "Ostra-Open Devices:if (!(enumerate->isValidIndex(deviceIndex))) \n";
const char kOpenSuccess[] =
    "Ostra-Open enumerate->getDevNodeNumber(&cDeviceNum); \n"
    "Ostra-Open Devices:if(enumerate->getDeviceInfo(deviceIndex, &info) before \n"
    "Ostra-Open Devices:if (cam) before \n"
    "Ostra-Open Devices:if (!cam->isOpened())  before \n"
    "Ostra-OpenResult::Ok;  before \n";

std::string twoCameras() {
  return camerasJson({cameraJson("A", formatJson("UYVY", 320, 240), R"("pacing": "unpaced")"),
                      cameraJson("B", formatJson("UYVY", 640, 480), R"("pacing": "unpaced")")});
}

// The bound getframe, asked again while its 100 ms wait runs out.
ops::FrameResult nextFrame() {
  ops::FrameResult frame = ops::getframe();
  for (int i = 0; i < kFrameAttempts && frame.code == Others; ++i) frame = ops::getframe();
  return frame;
}

int32_t openWidth() {
  auto format = ops::getFormat();
  return format ? format->width : -1;
}

TEST(OpsOpenClose, RefusesAnIndexPastTheDevices) {
  VirtualCameras described(twoCameras());
  uint32_t code = 0;
  EXPECT_EQ(consoleOf([&] { code = ops::openDevice(2); }), kOpenPrelude);
  EXPECT_EQ(code, kInvalidDeviceIndexCode);
  EXPECT_EQ(ops::moduleState().is_opened, CameraNotOpened);
}

TEST(OpsOpenClose, OpensAndClosesThroughTheStateMachine) {
  VirtualCameras described(twoCameras());
  DebugListener channel;
  uint32_t code = 0;
  EXPECT_EQ(consoleOf([&] { code = ops::openDevice(0); }),
            std::string(kOpenPrelude) + kOpenSuccess);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(ops::moduleState().is_opened, Ok);
  channel.drain();

  // The first close closes the camera and leaves the state at Ok.
  EXPECT_TRUE(ops::camCloseDevice());
  auto messages = channel.drain();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(messages.begin(), messages.begin() + 3),
      (std::vector<std::string>{"CloseDevice ++ \n", "CloseDevice :: is_opened == Result::Ok \n",
                                "isOpened ++\n"}));
  EXPECT_EQ(messages[3], " Starting of CloseDevice \n");
  EXPECT_EQ(ops::moduleState().is_opened, Ok);

  // The next finds it closed; later ones stop at the first line.
  EXPECT_EQ(ops::closeDevice(), CameraNotOpened);
  EXPECT_EQ(channel.drain(), (std::vector<std::string>{"CloseDevice ++ \n",
                                                       "CloseDevice :: is_opened == Result::Ok \n",
                                                       "isOpened ++\n"}));
  EXPECT_TRUE(ops::camCloseDevice());
  EXPECT_EQ(channel.drain(), (std::vector<std::string>{"CloseDevice ++ \n"}));

  EXPECT_EQ(ops::openDevice(0), 1u);
}

TEST(OpsOpenClose, AnotherIndexWhileOpenKeepsTheOpenCamera) {
  VirtualCameras described(twoCameras());
  ASSERT_EQ(ops::openDevice(0), 1u);
  EXPECT_EQ(ops::openDevice(1), 1u);
  EXPECT_EQ(openWidth(), 320);
}

TEST(OpsOpenClose, FailedOpenAfterAnOpenCameraNeverReportsOk) {
  VirtualCameras described(twoCameras());
  ASSERT_EQ(ops::openDevice(0), 1u);
  // The index check scans once; the record's scan and walk make the next two
  // creations of the system enumerator: the walk's fails.
  platform::faults::arm(Call::CoCreateInstance, E_FAIL, 3);
  EXPECT_EQ(ops::openDevice(1), kCameraNotOpenedCode);
  EXPECT_EQ(ops::moduleState().is_opened, CameraNotOpened);
  EXPECT_FALSE(ops::getFormat().has_value());
}

TEST(OpsOpenClose, CameraThatDoesNotOpenIsReportedNotOpened) {
  VirtualCameras described(twoCameras());
  DebugListener channel;
  platform::faults::arm(Call::ActivateObject, E_FAIL, 1);
  EXPECT_EQ(ops::openDevice(0), kCameraNotOpenedCode);
  const auto messages = channel.drain();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "CloseDevice ++ \n");
  EXPECT_EQ(ops::moduleState().is_opened, CameraNotOpened);
}

TEST(OpsBeforeOpen, OperationsReportFailureWithTheirLines) {
  DebugListener channel;
  EXPECT_TRUE(ops::camCloseDevice());
  EXPECT_EQ(channel.drain(), (std::vector<std::string>{"CloseDevice ++ \n"}));

  ops::FrameResult frame;
  EXPECT_EQ(consoleOf([&] { frame = ops::getframe(); }),
            "Ostra-getframeWrapper()  if (result == Result::Ok) , BEFORE\n"
            "Ostra-getframeWrapper()  if (result == Result::Ok) , Else condition failed\n");
  EXPECT_EQ(frame.code, TimeoutError);

  std::optional<ops::FormatResult> format;
  EXPECT_EQ(consoleOf([&] { format = ops::getFormat(); }),
            "cam->getFormat(&gWidth, &gHeight, gPixelFormat); , BEFORE\n"
            "Ostra-getFormatWrapper()  if (result) , BEFORE\n"
            "Ostra-getFormatWrapper()  if (result) , Condition failed\n");
  EXPECT_FALSE(format.has_value());

  std::optional<ops::CameraProperties> properties;
  EXPECT_EQ(consoleOf([&] { properties = ops::getCameraProperties(0); }),
            "Ostra-getCameraPropertiesWrapper if (result > 0) BEFORE \n"
            "Ostra-getCameraPropertiesWrapper if (result > 0) less then 0 , Condition failed \n"
            "Ostra-getCameraPropertiesWrapper if (result > 0) less then 0 , Actual return in "
            "resultTuple");
  EXPECT_FALSE(properties.has_value());
  EXPECT_FALSE(ops::setFormat(640, 480, L"UYVY"));
}

TEST(OpsFrames, PixelFormatBytesTheCameraDoesNotWriteAreZero) {
  VirtualCameras described(
      camerasJson({cameraJson("A", formatJson("YUY2", 320, 240) + "," + formatJson("Y8", 320, 240),
                              R"("pacing": "unpaced")")}));
  ASSERT_EQ(ops::openDevice(0), 1u);
  ops::FrameResult frame = nextFrame();
  ASSERT_EQ(frame.code, Ok);
  EXPECT_EQ(std::string(frame.pixelFormat, 5), std::string(5, '\0'));
  ASSERT_TRUE(ops::setFormat(320, 240, L"Y8"));
  frame = nextFrame();
  ASSERT_EQ(frame.code, Ok);
  EXPECT_EQ(std::string(frame.pixelFormat, 5), std::string("Y8\0\0\0", 5));
  auto properties = ops::getCameraProperties(1);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ(std::string(properties->pixelFormat, 5), std::string("Y8\0\0\0", 5));
}

// readFrame with a conversion: the frame comes converted under the converted
// format's description; one the converters cannot take is a reason, and the
// stream goes on.
TEST(OpsFrames, AConvertedReadHandsOverTheConvertedFrameOrTheReason) {
  VirtualCameras described(camerasJson(
      {cameraJson("A", formatJson("MJPG", 320, 240) + "," + formatJson("H264", 320, 240),
                  R"("pacing": "unpaced")")}));
  ASSERT_EQ(ops::openDevice(0), 1u);
  ops::ReadDestination bgr;
  bgr.convert = convert::Target::kBGR;
  ops::ReadFrameResult result = ops::readFrame(kReadDeadlineMs, bgr);
  ASSERT_EQ(result.outcome, ops::ReadOutcome::Frame) << result.conversion.reason;
  EXPECT_EQ(result.description.format.pixelFormat, "BGR");
  EXPECT_EQ(result.description.fourcc, fourcc("BGR"));
  EXPECT_EQ(result.size, 320u * 240u * 3u);
  EXPECT_EQ(result.frame.size(), result.size);

  std::vector<uint8_t> out(320 * 240);
  ops::ReadDestination grey;
  grey.convert = convert::Target::kGrey;
  grey.bytes = out.data();
  grey.capacity = out.size();
  result = ops::readFrame(kReadDeadlineMs, grey);
  ASSERT_EQ(result.outcome, ops::ReadOutcome::Frame) << result.conversion.reason;
  EXPECT_EQ(result.description.format.pixelFormat, "Y8");
  EXPECT_FALSE(result.frame);  // written into out

  // Memory of another shape takes no frame, and says the frame's; the frame
  // stays for memory that has its shape.
  grey.shape = FrameShape{2, {240, 321}, {321, 1}, 1};
  result = ops::readFrame(kReadDeadlineMs, grey);
  EXPECT_EQ(result.outcome, ops::ReadOutcome::DoesNotFit);
  EXPECT_EQ(result.refused.dimensions, 2);
  EXPECT_EQ(result.refused.extent[0], 240u);
  EXPECT_EQ(result.refused.extent[1], 320u);
  grey.shape = FrameShape{2, {240, 320}, {320, 1}, 1};
  EXPECT_EQ(ops::readFrame(kReadDeadlineMs, grey).outcome, ops::ReadOutcome::Frame);

  ASSERT_TRUE(ops::selectFormat(1).outcome == ops::ModeOutcome::Done);
  result = ops::readFrame(kReadDeadlineMs, bgr);
  EXPECT_EQ(result.outcome, ops::ReadOutcome::NotConverted);
  EXPECT_NE(result.conversion.reason.find("cannot convert 'H264' frames"), std::string::npos)
      << result.conversion.reason;
  EXPECT_EQ(ops::readFrame(kReadDeadlineMs).outcome, ops::ReadOutcome::Frame);
}

// The process ends with the camera streaming: the reader's worker must stop
// before the camera it calls into is destroyed (a crash fails the test).
TEST(OpsUnload, ExitWhileStreamingIsClean) {
  VirtualCameras described(twoCameras());
  ASSERT_EQ(ops::openDevice(0), 1u);
  EXPECT_EQ(nextFrame().code, Ok);
}

// The interpreter's exit while a thread the interpreter abandoned (a daemon
// thread) waits inside readFrame: the wait ends, the exit waits for it, the
// reader goes, and the process then ends cleanly.
TEST(OpsUnload, InterpreterExitEndsAWaitOnAnotherThread) {
  VirtualCameras described(twoCameras());
  ASSERT_EQ(ops::openDevice(0), 1u);
  ASSERT_FALSE(ops::setFormat(1280, 720, L"UYVY"));  // open, nothing streams
  std::atomic<bool> waiting{false};
  ops::ReadFrameResult result;
  std::thread reader([&] {
    waiting.store(true);
    result = ops::readFrame(10000);
  });
  while (!waiting.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ops::endModule();
  reader.join();
  EXPECT_EQ(result.outcome, ops::ReadOutcome::TimedOut);
  EXPECT_EQ(ops::moduleState().engine.m_videoSourceReader.get(), nullptr);
  EXPECT_FALSE(ops::moduleState().mediaPlatform.started());
  ops::endModule();  // once only: a second call returns
}

}  // namespace
}  // namespace lumora::test
