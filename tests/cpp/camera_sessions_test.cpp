// Camera sessions: several cameras streaming at once in one process, each
// read from threads of its own, while the module's camera runs its
// operations beside them. Every frame handed over must be whole and newer
// than the one before it in its session's run. Run under ThreadSanitizer in
// CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "engine_support.h"
#include "ops/camera_session.h"
#include "ops/operations.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

constexpr auto kStressDuration = std::chrono::seconds(3);
constexpr uint32_t kReadWaitMs = 20;
constexpr uint32_t kFirstFrameWaitMs = 5000;
constexpr int kBrightnessId = 0;

std::string streamingCamera(const char* name) {
  return cameraJson(
      name, formatJson("UYVY", 160, 120) + "," + formatJson("Y8", 160, 120),
      R"("pacing": "unpaced", "controls": [{"name": "brightness", "min": 0, "max": 255, )"
      R"("default": 128}])");
}

struct SessionCounts {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> torn{0};
  std::atomic<uint64_t> outOfOrder{0};
};

// Reads one session's frames, whole and in order, until `end`; every
// `reopenEvery`-th round it selects the other format or closes and opens
// again (by path), as a program's own thread would.
void readSession(ops::CameraSession& session, const std::string& path,
                 std::chrono::steady_clock::time_point end, SessionCounts& counts) {
  // The counter of the last whole frame of this run, when there was one.
  bool haveLast = false;
  uint64_t last = 0;
  for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
    if (i % 97 == 0) {
      session.close();
      if (session.openPath(path) != ops::SessionOpen::Opened) ++counts.torn;
      haveLast = false;
      continue;
    }
    if (i % 41 == 0) {
      session.selectFormat(static_cast<uint32_t>(i / 41 % 2));
      haveLast = false;
      continue;
    }
    if (i % 5 == 0) {
      ops::ReadDestination rgb;
      rgb.convert = convert::Target::kRGB;
      const ops::ReadFrameResult result = session.readFrame(kReadWaitMs, rgb);
      if (result.outcome == ops::ReadOutcome::Frame &&
          result.frame.size() !=
              uint64_t{3} * result.description.width * result.description.height) {
        ++counts.torn;
      }
      haveLast = false;  // a converted frame carries no counter
      continue;
    }
    const ops::ReadFrameResult result = session.readFrame(kReadWaitMs);
    if (result.outcome != ops::ReadOutcome::Frame) continue;
    ++counts.frames;
    uint64_t counter = 0;
    if (!platform::vcam::verifyFrame(result.frame.data(), result.frame.size(), &counter)) {
      ++counts.torn;
    } else if (haveLast && counter <= last) {
      ++counts.outOfOrder;
    }
    last = counter;
    haveLast = true;
  }
}

TEST(CameraSessions, TwoStreamAtOnceWhileTheModuleCameraRunsItsOperations) {
  VirtualCameras described(
      camerasJson({streamingCamera("Module"), streamingCamera("Left"), streamingCamera("Right")}));
  ops::setConsoleTrace(false);
  ASSERT_EQ(ops::openDevice(0), 1u);

  ops::CameraSession left;
  ops::CameraSession right;
  ASSERT_EQ(left.openIndex(1), ops::SessionOpen::Opened);
  ASSERT_EQ(right.openIndex(2), ops::SessionOpen::Opened);
  const std::string leftPath = left.devicePath();
  const std::string rightPath = right.devicePath();
  EXPECT_NE(leftPath, rightPath);

  const auto end = std::chrono::steady_clock::now() + kStressDuration;
  SessionCounts leftCounts;
  SessionCounts rightCounts;
  std::thread leftReader([&] { readSession(left, leftPath, end, leftCounts); });
  std::thread rightReader([&] { readSession(right, rightPath, end, rightCounts); });
  // A second thread on one session: its controls, while its reader reads.
  std::thread leftControls([&] {
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      left.setControl(kBrightnessId, i % 256, std::nullopt);
      left.getControl(kBrightnessId);
      left.currentFormat();
      left.nativeFormats();
    }
  });
  // The module's camera, on this thread, through its own operations.
  uint64_t moduleFrames = 0;
  for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
    const ops::ReadFrameResult frame = ops::readFrame(kReadWaitMs);
    if (frame.outcome == ops::ReadOutcome::Frame) ++moduleFrames;
    ops::getframe();
    UVCProp prop = {};
    ops::getUVCControl(kBrightnessId, prop);
    if (i % 50 == 0) {
      ops::camCloseDevice();
      ops::openDevice(0);
    }
  }
  leftReader.join();
  rightReader.join();
  leftControls.join();
  EXPECT_TRUE(ops::camCloseDevice());
  ops::setConsoleTrace(true);

  for (const SessionCounts* counts : {&leftCounts, &rightCounts}) {
    EXPECT_GT(counts->frames.load(), 0u);
    EXPECT_EQ(counts->torn.load(), 0u);
    EXPECT_EQ(counts->outOfOrder.load(), 0u);
  }
  EXPECT_GT(moduleFrames, 0u);
}

TEST(CameraSessions, ControlsAndFormatsBelongToEachSession) {
  VirtualCameras described(camerasJson({streamingCamera("One"), streamingCamera("Two")}));
  ops::CameraSession one;
  ops::CameraSession two;
  ASSERT_EQ(one.openIndex(0), ops::SessionOpen::Opened);
  ASSERT_EQ(two.openIndex(1), ops::SessionOpen::Opened);
  EXPECT_EQ(one.openIndex(1), ops::SessionOpen::AlreadyOpen);
  ASSERT_EQ(one.setControl(kBrightnessId, 200, std::nullopt).access, ControlAccess::Done);
  EXPECT_EQ(one.getControl(kBrightnessId).state.value, 200);
  EXPECT_EQ(two.getControl(kBrightnessId).state.value, 128);
  ASSERT_EQ(two.selectFormat(1).outcome, ops::ModeOutcome::Done);
  EXPECT_EQ(two.currentFormat().mode.pixelFormat, "Y8");
  EXPECT_EQ(one.currentFormat().mode.pixelFormat, "UYVY");
  // The module's camera is not either of them.
  EXPECT_EQ(ops::currentFormat().outcome, ops::ModeOutcome::NotOpen);
  EXPECT_EQ(ops::getControl(kBrightnessId).access, ControlAccess::NoCamera);
}

TEST(CameraSessions, OpensByPathInAnyCaseAndRefusesWhatIsNotListed) {
  VirtualCameras described(camerasJson({streamingCamera("One")}));
  ops::CameraSession probe;
  ASSERT_EQ(probe.openIndex(0), ops::SessionOpen::Opened);
  std::string path = probe.devicePath();
  ASSERT_TRUE(probe.close());
  EXPECT_FALSE(probe.close());
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  ops::CameraSession session;
  EXPECT_EQ(session.openIndex(3), ops::SessionOpen::NoSuchIndex);
  EXPECT_EQ(session.openPath(""), ops::SessionOpen::NoSuchDevice);
  EXPECT_EQ(session.openPath(std::string(600, 'x')), ops::SessionOpen::NoSuchDevice);
  EXPECT_EQ(session.openPath("\\\\?\\usb#nobody#{x}"), ops::SessionOpen::NoSuchDevice);
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(session.readFrame(0, {}).outcome, ops::ReadOutcome::NotOpen);
  ASSERT_EQ(session.openPath(path), ops::SessionOpen::Opened);
  EXPECT_EQ(session.readFrame(kFirstFrameWaitMs, {}).outcome, ops::ReadOutcome::Frame);
}

}  // namespace
}  // namespace lumora::test
