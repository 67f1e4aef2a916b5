// Frames handed over by readFrame: the newest one, never twice, sharing a
// pool block that the engine never writes into while the frame is held,
// whatever the camera does next. Run under AddressSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/pixel_formats.h"
#include "engine_support.h"
#include "fake_provider.h"
#include "listed_devices.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

using ReadOutcome = Devices::ReadOutcome;

// Generous: a frame that must come is waited for this long.
constexpr uint32_t kFrameDeadlineMs = 10000;
constexpr int kReadsWhileHeld = 50;
// A second of frames at the virtual camera's 30 per second.
constexpr int kFramesOfALongRun = 30;
// Engine-held frames (newest, getframe's), one being filled, one in the
// caller's hands and the pool's spares: what a caller that drops each frame
// may cost.
constexpr size_t kMostBlocksWhenDropping = 6;

uint64_t counterOf(const FrameRef& frame) {
  uint64_t counter = 0;
  EXPECT_TRUE(platform::vcam::verifyFrame(frame->data(), frame->size(), &counter));
  return counter;
}

class EngineFrames : public ::testing::Test {
 protected:
  void describe(const std::string& formats, const std::string& pacing = "unpaced") {
    cameras_.emplace(camerasJson(
        {cameraJson("Camera", formats, std::string(R"("pacing": ")") + pacing + "\"")}));
  }
  bool open() { return camera_->CInit(deviceInfoAt(0)); }
  FrameRef read(uint32_t timeoutMs = kFrameDeadlineMs) {
    FrameRef frame;
    EXPECT_EQ(camera_->readFrame(timeoutMs, &frame), ReadOutcome::Frame);
    return frame;
  }

  std::optional<VirtualCameras> cameras_;
  Camera camera_;
};

TEST_F(EngineFrames, AHeldFrameSurvivesReadsAFormatChangeAndTheClose) {
  describe(formatJson("UYVY", 320, 240) + "," + formatJson("Y8", 320, 240));
  ASSERT_TRUE(open());
  const FrameRef held = read();
  ASSERT_TRUE(held);
  const uint64_t heldCounter = counterOf(held);

  uint64_t last = heldCounter;
  for (int i = 0; i < kReadsWhileHeld; ++i) {
    const FrameRef next = read();
    ASSERT_TRUE(next);
    EXPECT_NE(next.get(), held.get());
    const uint64_t counter = counterOf(next);
    EXPECT_GT(counter, last);
    last = counter;
  }
  ASSERT_TRUE(camera_->setFormat(320, 240, L"Y8"));
  const FrameRef grey = read();
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->size(), 320u * 240u);
  ASSERT_TRUE(camera_->CloseDevice());

  EXPECT_EQ(counterOf(held), heldCounter);
  EXPECT_EQ(held->size(), 320u * 240u * 2u);
  EXPECT_TRUE(held->description().subtype == kSubtypeUYVY);
}

TEST(EngineFramesLifetime, AFrameOutlivesItsCamera) {
  VirtualCameras described(
      camerasJson({cameraJson("Camera", formatJson("UYVY", 320, 240), R"("pacing": "unpaced")")}));
  FrameRef kept;
  uint64_t counter = 0;
  {
    Camera camera;
    ASSERT_TRUE(camera->CInit(deviceInfoAt(0)));
    ASSERT_EQ(camera->readFrame(kFrameDeadlineMs, &kept), ReadOutcome::Frame);
    counter = counterOf(kept);
  }
  EXPECT_EQ(counterOf(kept), counter);
}

TEST_F(EngineFrames, DescribesEachFrameOfItsRun) {
  describe(formatJson("YUY2", 64, 48) + "," + formatJson("Y8", 32, 16), "frameRate");
  ASSERT_TRUE(open());
  const double before =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const FrameRef first = read();
  FrameRef last = first;
  for (int i = 0; i < kFramesOfALongRun; ++i) last = read();
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->description().width, 64);
  EXPECT_EQ(first->description().height, 48);
  EXPECT_TRUE(first->description().subtype == kSubtypeYUY2);
  EXPECT_GE(last->description().sequence, first->description().sequence + kFramesOfALongRun);
  EXPECT_GE(first->description().timestamp, before);
  EXPECT_LT(first->description().timestamp, last->description().timestamp);
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  EXPECT_LE(last->description().timestamp, now);

  // A new run has its own format and counts from 0 again.
  ASSERT_TRUE(camera_->setFormat(32, 16, L"Y8"));
  const FrameRef grey = read();
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->description().width, 32);
  EXPECT_TRUE(grey->description().subtype == kSubtypeY8);
  EXPECT_LT(grey->description().sequence, last->description().sequence);
  // The frames of the old run keep their description.
  EXPECT_TRUE(last->description().subtype == kSubtypeYUY2);
}

double steadySeconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// A frame's capture time is the device's stamp when the sample carries one,
// even a nominal one after the frame's arrival; otherwise its arrival.
TEST(EngineCaptureTimes, TheDevicesStampWhereItHasOneElseTheArrival) {
  using std::chrono::steady_clock;
  auto device = std::make_shared<fake::FakeCamera>();
  ListedDevices listed({device->entry(L"Fake Camera", L"usb#vid_1234&pid_5678#0#{x}")});
  Camera camera;
  ASSERT_TRUE(camera->CInit(deviceInfoFor("USB#VID_1234&PID_5678#0#{X}")));
  const struct {
    const char* what;
    std::optional<std::chrono::milliseconds> stampedAgo;  // before the push
    bool fromDevice;
  } cases[] = {
      {"stamped", std::chrono::milliseconds(20), true},
      {"not stamped", std::nullopt, false},
      {"stamped a frame period ahead", std::chrono::milliseconds(-40), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const steady_clock::time_point pushed = steady_clock::now();
    if (c.stampedAgo) {
      device->pushCapturedFrame({1, 2, 3, 4}, pushed - *c.stampedAgo);
    } else {
      device->pushFrame({1, 2, 3, 4});
    }
    FrameRef frame;
    ASSERT_EQ(camera->readFrame(kFrameDeadlineMs, &frame), ReadOutcome::Frame);
    const FrameDescription& description = frame->description();
    EXPECT_GE(description.timestamp, steadySeconds(pushed));
    EXPECT_LE(description.timestamp, steadySeconds(steady_clock::now()));
    if (c.fromDevice) {
      EXPECT_EQ(description.captureTimeSource, CaptureTimeSource::Device);
      EXPECT_NEAR(description.captureTime, steadySeconds(pushed - *c.stampedAgo), 1e-6);
    } else {
      EXPECT_EQ(description.captureTimeSource, CaptureTimeSource::Arrival);
      EXPECT_EQ(description.captureTime, description.timestamp);
    }
  }
}

TEST_F(EngineFrames, TheNewestWaitingFrameComesAtOnceAndNeverTwice) {
  describe(formatJson("UYVY", 320, 240, 100), "frameRate");
  ASSERT_TRUE(open());
  const FrameRef first = read();
  ASSERT_TRUE(first);
  // Several frames arrive meanwhile; only the newest is handed over, without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  FrameRef newest;
  ASSERT_EQ(camera_->readFrame(0, &newest), ReadOutcome::Frame);
  EXPECT_GT(newest->description().sequence, first->description().sequence + 1);

  // getframe and readFrame share what was handed over.
  FrameInfo info = {};
  ASSERT_EQ(nextFrame(*camera_.devices, &info), Ok);
  uint64_t described = 0;
  ASSERT_TRUE(platform::vcam::verifyFrame(info.buffer, info.size, &described));
  EXPECT_GT(described, counterOf(newest));
  const FrameRef after = read();
  ASSERT_TRUE(after);
  EXPECT_GT(counterOf(after), described);
}

// Samples kept, each replacing the one before, between two reads.
constexpr uint64_t kSamplesWhileNobodyReads = 3;

TEST_F(EngineFrames, ASampleIsCopiedOnlyWhenReadFrameTakesIt) {
  // Unpaced: several samples arrive during each pause.
  describe(formatJson("UYVY", 160, 120));
  ASSERT_TRUE(open());
  // The first reads of the run: samples from then on are kept, not copied.
  ASSERT_TRUE(read());
  uint64_t last = counterOf(read());
  for (int i = 0; i < kReadsWhileHeld / 10; ++i) {
    const uint64_t copiesBefore = camera_->framesCopied();
    const uint64_t keptBefore = camera_->samplesKept();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameDeadlineMs);
    while (camera_->samplesKept() < keptBefore + kSamplesWhileNobodyReads &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(camera_->samplesKept(), keptBefore + kSamplesWhileNobodyReads);
    EXPECT_EQ(camera_->framesCopied(), copiesBefore);
    const FrameRef frame = read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(camera_->framesCopied() - copiesBefore, 1u);
    // The device's memory was not reused while the engine kept it: the
    // frame's bytes match its stamp. It is the newest, not the next.
    const uint64_t counter = counterOf(frame);
    EXPECT_GE(counter, last + kSamplesWhileNobodyReads);
    last = counter;
  }
}

// Who besides the next getframe could be handed a frame that arrives while
// getframe's frame is held.
enum class OtherTaker { Nobody, ReadFrameEarlierInTheRun, FrameCallback };

class SamplesWhileHeld : public EngineFrames, public ::testing::WithParamInterface<OtherTaker> {};

// Samples that arrive during the hold: enough to tell copying from not.
constexpr uint64_t kSamplesWhileHeld = 5;

TEST_P(SamplesWhileHeld, AreCopiedOnlyWhenSomebodyCouldBeHandedThem) {
  // Unpaced: the camera's frame counter counts the samples it delivered.
  describe(formatJson("UYVY", 160, 120));
  // Shared: the worker may call back until the fixture closes the camera.
  const auto calledBack = std::make_shared<std::atomic<bool>>(false);
  if (GetParam() == OtherTaker::FrameCallback) {
    camera_->registerFrameCallback([calledBack](int32_t value) {
      if (value == 1) calledBack->store(true);
    });
  }
  ASSERT_TRUE(open());
  if (GetParam() == OtherTaker::ReadFrameEarlierInTheRun) {
    ASSERT_TRUE(read());
  }
  if (GetParam() == OtherTaker::FrameCallback) {
    // getframe does not wait in callback mode.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameDeadlineMs);
    while (!calledBack->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  FrameInfo info = {};
  ASSERT_EQ(nextFrame(*camera_.devices, &info), Ok);
  uint64_t held = 0;
  ASSERT_TRUE(platform::vcam::verifyFrame(info.buffer, info.size, &held));
  const uint64_t copiesBefore = camera_->framesCopied();
  const uint64_t keptBefore = camera_->samplesKept();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t copied = camera_->framesCopied() - copiesBefore;
  const uint64_t kept = camera_->samplesKept() - keptBefore;

  // The next getframe hands over a frame that arrived after the hold, or
  // in callback mode the newest; the counter tells how many came between.
  ASSERT_EQ(nextFrame(*camera_.devices, &info), Ok);
  uint64_t after = 0;
  ASSERT_TRUE(platform::vcam::verifyFrame(info.buffer, info.size, &after));
  const uint64_t arrived = after - held - 1;
  ASSERT_GE(arrived, kSamplesWhileHeld);
  switch (GetParam()) {
    case OtherTaker::Nobody:
      // At most the sample the worker was already copying when getframe
      // handed its frame over.
      EXPECT_LE(copied, 1u);
      EXPECT_EQ(kept, 0u);
      break;
    case OtherTaker::ReadFrameEarlierInTheRun:
      // Kept for readFrame, each replacing the one before, and copied only
      // when taken.
      EXPECT_LE(copied, 1u);
      EXPECT_GE(kept, kSamplesWhileHeld);
      break;
    case OtherTaker::FrameCallback:
      // The callback is called with each frame copied.
      EXPECT_GE(copied, kSamplesWhileHeld);
      EXPECT_EQ(kept, 0u);
      break;
  }
  // readFrame after getframe: a newer frame in every case.
  const FrameRef next = read();
  ASSERT_TRUE(next);
  EXPECT_GT(counterOf(next), after);
}

INSTANTIATE_TEST_SUITE_P(Takers, SamplesWhileHeld,
                         ::testing::Values(OtherTaker::Nobody, OtherTaker::ReadFrameEarlierInTheRun,
                                           OtherTaker::FrameCallback),
                         [](const ::testing::TestParamInfo<OtherTaker>& info) {
                           switch (info.param) {
                             case OtherTaker::Nobody:
                               return "Nobody";
                             case OtherTaker::ReadFrameEarlierInTheRun:
                               return "ReadFrameEarlierInTheRun";
                             case OtherTaker::FrameCallback:
                               return "FrameCallback";
                           }
                           return "";
                         });

TEST_F(EngineFrames, NoCameraOrNoStreamIsToldApart) {
  FrameRef frame;
  EXPECT_EQ(camera_->readFrame(0, &frame), ReadOutcome::NotOpen);
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  ASSERT_TRUE(camera_->deinitCapture());
  EXPECT_EQ(camera_->readFrame(50, &frame), ReadOutcome::TimedOut);
  EXPECT_FALSE(frame);
  ASSERT_TRUE(camera_->CloseDevice());
  EXPECT_EQ(camera_->readFrame(0, &frame), ReadOutcome::NotOpen);
}

TEST_F(EngineFrames, AnUnpluggedCameraIsToldFromASilentOne) {
  describe(formatJson("UYVY", 160, 120));
  ASSERT_TRUE(open());
  ASSERT_TRUE(read());
  cameras_.emplace(camerasJson({}));
  DeviceEnumerator().scanDevNodes();  // the listing notices the camera is gone
  FrameRef frame;
  ReadOutcome outcome = ReadOutcome::Frame;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameDeadlineMs);
  while (outcome == ReadOutcome::Frame && std::chrono::steady_clock::now() < deadline) {
    outcome = camera_->readFrame(kFrameDeadlineMs, &frame);
  }
  EXPECT_EQ(outcome, ReadOutcome::Unplugged);
  // A new run on a camera that is there forgets it.
  describe(formatJson("UYVY", 160, 120));
  ASSERT_TRUE(camera_->CloseDevice());
  ASSERT_TRUE(open());
  EXPECT_EQ(camera_->readFrame(kFrameDeadlineMs, &frame), ReadOutcome::Frame);
}

TEST_F(EngineFrames, DroppedFramesKeepTheBlockCountSmallAndKeptOnesCostOneEach) {
  describe(formatJson("UYVY", 160, 120));
  ASSERT_TRUE(open());
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(read());
  EXPECT_LE(camera_->frameBlocks(), kMostBlocksWhenDropping);

  constexpr size_t kKept = 20;
  std::vector<FrameRef> kept;
  for (size_t i = 0; i < kKept; ++i) kept.push_back(read());
  EXPECT_GE(camera_->frameBlocks(), kKept);
  EXPECT_LE(camera_->frameBlocks(), kKept + kMostBlocksWhenDropping);
  for (const FrameRef& frame : kept) counterOf(frame);
  kept.clear();
  ASSERT_TRUE(camera_->CloseDevice());
  EXPECT_EQ(camera_->frameBlocks(), 0u);
}

}  // namespace
}  // namespace lumora::test
