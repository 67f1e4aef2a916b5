// A virtual camera opened as a CaptureDevice: formats, frames and their
// pacing, frame leases, and controls.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "jumping_clock.h"
#include "platform/enumeration/direct_show.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/registered_providers.h"
#include "platform/virtual/camera_state.h"
#include "platform/virtual/control_bank.h"
#include "platform/virtual/description.h"
#include "platform/virtual/frame_ring.h"
#include "platform/virtual/pattern.h"
#include "platform/virtual/pixel_format.h"
#include "platform/virtual/virtual_device.h"
#include "virtual_test_support.h"

namespace lumora::platform::vcam {
namespace {

using std::chrono::milliseconds;
using test::oneCamera;

// Long enough for any loaded machine; only a broken device waits this long.
constexpr milliseconds kGenerous{10000};

// The text must be a code that fourccFromText accepts, because the result is dereferenced without
// a check. The default rate of 30/1 lets the tests leave out the rate of the described YUY2
// format.
VideoFormat format(const char* text, uint32_t w, uint32_t h, uint32_t num = 30, uint32_t den = 1) {
  return VideoFormat{*fourccFromText(text), w, h, num, den};
}

// The outcome of one wait together with the lease it brought. A Frame owns its lease, so keeping
// it in a variable or vector keeps a ring slot taken, and dropping it gives the slot back. The
// counter and valid members mean something only when a lease is present.
struct Frame {
  HRESULT hr = E_FAIL;
  std::unique_ptr<FrameLease> lease;
  uint64_t counter = 0;
  bool valid = false;
};

// Makes one waitFrame call and checks the stamp of whatever arrived. It reports through hr instead
// of asserting success, since many tests want S_FALSE or an error here. The checks inside are
// EXPECTs because gtest's ASSERT macros need a function that returns void.
Frame next(CaptureDevice& device, milliseconds wait = kGenerous) {
  Frame frame;
  // Starts as a failure so that the check below proves waitFrame wrote the status itself, even on
  // calls that bring no frame.
  HRESULT status = E_FAIL;
  frame.hr = device.waitFrame(wait, frame.lease, status);
  EXPECT_EQ(status, S_OK);
  // A timeout, a stop or an interruption leaves no lease; the counter then stays 0 and valid stays
  // false.
  if (frame.lease) {
    frame.valid = verifyFrame(frame.lease->data(), frame.lease->length(), &frame.counter);
  }
  return frame;
}

// Members are built in order of declaration and destroyed in reverse. The description must
// therefore stay above the device: it is in place before the device is opened and goes away after
// the device is closed.
class VirtualDeviceFormats : public ::testing::Test {
 protected:
  // The two formats differ in pixel format, size and rate, so a mix-up in any of these shows. The
  // second rate is a true fraction, 15/2 or 7.5 frames a second, and unpaced delivery keeps the
  // tests from waiting on either rate.
  test::VirtualCameras file{oneCamera(R"(
      {"pixelFormat": "YUY2", "width": 640, "height": 480, "frameRate": [30, 1]},
      {"pixelFormat": "Y8", "width": 1280, "height": 720, "frameRate": [15, 2]})",
                                      R"("pacing": "unpaced")"),
                            test::VirtualCameras::inFile};
  std::unique_ptr<CaptureDevice> device = test::openListed(0);
};

TEST_F(VirtualDeviceFormats, OffersTheDescribedFormatsAndStartsAtTheCurrentOne) {
  ASSERT_TRUE(device);
  EXPECT_EQ(device->nativeFormats(),
            (std::vector<VideoFormat>{format("YUY2", 640, 480), format("Y8", 1280, 720, 15, 2)}));
  VideoFormat current;
  ASSERT_EQ(device->currentFormat(&current), S_OK);
  EXPECT_EQ(current, format("YUY2", 640, 480));
  EXPECT_EQ(device->currentFormat(nullptr), E_POINTER);
}

TEST_F(VirtualDeviceFormats, SetsOnlyANativeTypeAndOnlyWhileIdle) {
  ASSERT_TRUE(device);
  // Each of these comes close to a described format. The first joins the Y8 code to the size and
  // rate of the YUY2 entry, the second has 15/1 in place of 15/2, and the third differs from the
  // Y8 entry only in its pixel format. A match must therefore cover every part of the format.
  for (const VideoFormat& refused :
       {format("Y8", 640, 480), format("Y8", 1280, 720, 15, 1), format("UYVY", 1280, 720, 15, 2)}) {
    EXPECT_EQ(device->setFormat(refused), MF_E_INVALIDMEDIATYPE);
  }
  const VideoFormat y8 = format("Y8", 1280, 720, 15, 2);
  ASSERT_EQ(device->startStreaming(), S_OK);
  // The same format is accepted two lines further on, so this refusal can come only from the
  // running stream and not from the format.
  EXPECT_EQ(device->setFormat(y8), E_UNEXPECTED);
  ASSERT_EQ(device->stopStreaming(), S_OK);
  EXPECT_EQ(device->setFormat(y8), S_OK);
  VideoFormat current;
  ASSERT_EQ(device->currentFormat(&current), S_OK);
  EXPECT_EQ(current, y8);

  // Shows that the new format reaches the frames and not just currentFormat: Y8 at 1280x720 is
  // 921600 bytes, where the earlier YUY2 at 640x480 would give 614400.
  ASSERT_EQ(device->startStreaming(), S_OK);
  const Frame frame = next(*device);
  ASSERT_EQ(frame.hr, S_OK);
  EXPECT_TRUE(frame.valid);
  EXPECT_EQ(frame.lease->length(), 1280u * 720u);
}

// Every layout renders a frame of its size that carries an intact stamp.
struct LayoutCase {
  const char* text;
  uint32_t width, height;
  uint32_t length;  // of the first frame; 0 for a JPEG, as long as its picture encodes to
};

class VirtualDeviceLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Each case describes its own camera and reads one frame more than the ring has slots, so at least
// one slot is filled a second time. The lease is dropped at the end of each pass; without that the
// last wait would find no free slot.
TEST_P(VirtualDeviceLayouts, DeliverFramesOfTheirSize) {
  const LayoutCase& c = GetParam();
  test::VirtualCameras file(
      oneCamera(R"({"pixelFormat": ")" + std::string(c.text) + R"(", "width": )" +
                    std::to_string(c.width) + R"(, "height": )" + std::to_string(c.height) + "}",
                R"("pacing": "unpaced")"),
      test::VirtualCameras::inFile);
  std::unique_ptr<CaptureDevice> device = test::openListed(0);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  std::vector<uint32_t> lengths;
  for (uint64_t i = 0; i < FrameRing::kSlots + 1; ++i) {
    const Frame frame = next(*device);
    ASSERT_EQ(frame.hr, S_OK);
    EXPECT_TRUE(frame.valid);
    // Unpaced delivery skips no counter, so the counter must equal the loop index, also for the
    // frame that reuses a slot.
    EXPECT_EQ(frame.counter, i);
    EXPECT_GT(frame.lease->capacity(), frame.lease->length());
    lengths.push_back(frame.lease->length());
  }
  // The encoded size of a JPEG cannot be worked out from its dimensions, so only a lower bound is
  // checked.
  if (c.length == 0) {
    EXPECT_GT(lengths[0], kMinFrameBytes);
  } else {
    EXPECT_EQ(lengths[0], c.length);
  }
  if (c.length == 0) {
    // Each slot's picture differs, and so may its JPEG's length.
  } else if (layoutOf(*fourccFromText(c.text)) == Layout::Compressed) {
    EXPECT_GT(lengths[1], lengths[0]);  // a later frame may be longer than the first
  } else {
    // Uncompressed layouts have a size fixed by the format alone, so the second frame must match
    // the first exactly.
    EXPECT_EQ(lengths[1], lengths[0]);
  }
}

// The odd sizes pin down the rounding. NV12 at 63x47 has 2961 luma bytes plus chroma of 32x24
// pairs, halves rounded up, which is 1536 more and 4497 in all. YUY2 at 33x7 is 462 bytes, with
// the width not padded to an even number. The H264 length is an integer division: 6144 / 10 gives
// 614.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualDeviceLayouts,
    ::testing::Values(LayoutCase{"UYVY", 64, 48, 64 * 48 * 2},
                      LayoutCase{"YUY2", 33, 7, 33 * 7 * 2},
                      LayoutCase{"YVYU", 64, 48, 64 * 48 * 2}, LayoutCase{"Y8", 64, 48, 64 * 48},
                      LayoutCase{"Y16", 64, 48, 64 * 48 * 2},
                      LayoutCase{"NV12", 63, 47, 63 * 47 + 2 * 32 * 24},
                      LayoutCase{"YV12", 64, 48, 64 * 48 * 3 / 2},
                      LayoutCase{"AYUV", 64, 48, 64 * 48 * 4}, LayoutCase{"MJPG", 640, 480, 0},
                      LayoutCase{"MJPG", 33, 7, 0}, LayoutCase{"H264", 64, 48, 64 * 48 * 2 / 10}),
    [](const auto& info) {
      // gtest needs unique names made of letters, digits and underscores. The width is what tells
      // the two MJPG cases apart, as MJPG_640 and MJPG_33.
      return std::string(info.param.text) + "_" + std::to_string(info.param.width);
    });

class VirtualDevicePacing : public ::testing::Test {
 protected:
  // The rate is pasted into the description as raw JSON, so it must be a complete array such as
  // "[1000, 1]". The description is stored in the fixture because it has to outlive this call, and
  // a test may rewrite it later to unplug the camera.
  std::unique_ptr<CaptureDevice> open(const std::string& rate, const char* pacing) {
    file = std::make_unique<test::VirtualCameras>(
        oneCamera(R"({"pixelFormat": "Y8", "width": 64, "height": 48, "frameRate": )" + rate + "}",
                  R"("pacing": ")" + std::string(pacing) + "\""),
        test::VirtualCameras::inFile);
    return test::openListed(0);
  }
  std::unique_ptr<test::VirtualCameras> file;
};

// At 1000 frames a second a running stream would soon have something to give, yet a zero wait
// outside streaming yields S_FALSE. An idle device thus answers "nothing arrived", not an error,
// both before the start and after the stop.
TEST_F(VirtualDevicePacing, NothingArrivesBeforeTheStart) {
  std::unique_ptr<CaptureDevice> device = open("[1000, 1]", "frameRate");
  ASSERT_TRUE(device);
  EXPECT_EQ(next(*device, milliseconds(0)).hr, S_FALSE);
  ASSERT_EQ(device->startStreaming(), S_OK);
  EXPECT_EQ(next(*device).hr, S_OK);
  ASSERT_EQ(device->stopStreaming(), S_OK);
  EXPECT_EQ(next(*device, milliseconds(0)).hr, S_FALSE);
}

// The described rate is one frame an hour and every wait is zero, so ten frames in a row can
// arrive only if an unpaced camera ignores its rate. The counters must run from 0 to 9 without a
// gap.
TEST_F(VirtualDevicePacing, UnpacedCountsEveryFrame) {
  std::unique_ptr<CaptureDevice> device = open("[1, 3600]", "unpaced");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  for (uint64_t i = 0; i < 10; ++i) {
    const Frame frame = next(*device, milliseconds(0));
    ASSERT_EQ(frame.hr, S_OK);
    EXPECT_EQ(frame.counter, i);
  }
}

TEST_F(VirtualDevicePacing, CountersRiseAndAStallSkipsInsteadOfBursting) {
  std::unique_ptr<CaptureDevice> device = open("[1000, 1]", "frameRate");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  const Frame first = next(*device);
  ASSERT_EQ(first.hr, S_OK);
  const Frame second = next(*device);
  ASSERT_EQ(second.hr, S_OK);
  // Only a rise is required, not a step of one: a frame period is 1 ms, and a slow machine may let
  // several pass between the two calls.
  EXPECT_GT(second.counter, first.counter);
  EXPECT_GT(second.lease->timestamp100ns(), first.lease->timestamp100ns());

  // A stall of many frame periods: the next frame is the newest one, not the
  // backlog of the frames missed meanwhile.
  constexpr uint64_t kStalledPeriods = 50;
  std::this_thread::sleep_for(milliseconds(kStalledPeriods));
  const Frame afterStall = next(*device);
  ASSERT_EQ(afterStall.hr, S_OK);
  // sleep_for lasts at least the 50 ms asked for, which is 50 periods of 1 ms, so the newest frame
  // is at least 50 counters on. A backlog would instead hand out second.counter + 1.
  EXPECT_GE(afterStall.counter, second.counter + kStalledPeriods);
  EXPECT_TRUE(afterStall.valid);
}

// A frame's capture time is when it was made, on the steady clock: when it
// fell due (a paced camera, one frame period apart per counter step) or when
// it was asked for (an unpaced one); never later than its hand-over.
class VirtualDeviceCaptureTimes : public VirtualDevicePacing,
                                  public ::testing::WithParamInterface<const char*> {};

// Brackets each capture time between a clock reading taken before the start and one taken right
// after the hand-over. All four frames stay leased until the end because their times are read
// later, so the ring needs at least four slots.
TEST_P(VirtualDeviceCaptureTimes, AreWhenFramesWereMade) {
  using std::chrono::steady_clock;
  const std::string pacing = GetParam();
  std::unique_ptr<CaptureDevice> device = open("[100, 1]", pacing.c_str());
  ASSERT_TRUE(device);
  // Must be read before startStreaming, or the first frame could be made earlier than this lower
  // bound.
  const steady_clock::time_point started = steady_clock::now();
  ASSERT_EQ(device->startStreaming(), S_OK);
  std::vector<Frame> frames;
  std::vector<steady_clock::time_point> handedOver;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(next(*device));
    handedOver.push_back(steady_clock::now());
    ASSERT_EQ(frames.back().hr, S_OK);
    // The capture time may be absent, so it is checked here before the loop below dereferences it.
    ASSERT_TRUE(frames.back().lease->captureTime());
  }
  steady_clock::time_point previous = started;
  for (size_t i = 0; i < frames.size(); ++i) {
    const steady_clock::time_point made = *frames[i].lease->captureTime();
    // Equal times are allowed, since two unpaced frames may be made within one tick of the clock.
    EXPECT_GE(made, previous);
    EXPECT_LE(made, handedOver[i]);
    previous = made;
  }
  if (pacing == "frameRate") {
    const auto apart = *frames[3].lease->captureTime() - *frames[0].lease->captureTime();
    // Paced times are exact multiples of the 10 ms period, however late the reader was, so
    // equality holds without a tolerance. Counters 0 and 5, for example, must lie exactly 50 ms
    // apart, and skipped frames do not upset the sum.
    EXPECT_EQ(apart, milliseconds(10) * static_cast<int>(frames[3].counter - frames[0].counter));
  }
}

INSTANTIATE_TEST_SUITE_P(Pacing, VirtualDeviceCaptureTimes,
                         ::testing::Values("frameRate", "unpaced"));

// A zero denominator must neither stop the camera from opening nor stall it. The second frame is
// the telling one: frame 0 is due at the start whatever the rate, while the next needs a usable
// frame period.
TEST_F(VirtualDevicePacing, ARateWithoutDenominatorStillStreams) {
  std::unique_ptr<CaptureDevice> device = open("[30, 0]", "frameRate");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  EXPECT_EQ(next(*device).hr, S_OK);
  EXPECT_EQ(next(*device).hr, S_OK);
}

// A reader blocked in waitFrame is released by a stop (nothing arrived) and
// by an unplug (the device is gone).
TEST_F(VirtualDevicePacing, StopAndUnplugReleaseAWaitingReader) {
  std::unique_ptr<CaptureDevice> device = open("[1, 3600]", "frameRate");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  ASSERT_EQ(next(*device).hr, S_OK);  // frame 0; the next is an hour away

  // launch::async forces a thread of its own. A deferred task would not run until get(), after the
  // stop, and would never be waiting when it comes.
  auto waiting = std::async(std::launch::async, [&] { return next(*device).hr; });
  std::this_thread::sleep_for(milliseconds(20));  // lets it block; no harm if it has not
  ASSERT_EQ(device->stopStreaming(), S_OK);
  EXPECT_EQ(waiting.get(), S_FALSE);

  ASSERT_EQ(device->startStreaming(), S_OK);
  // A restart makes a first frame due at once again. It has to be taken here, or the second waiter
  // would receive it instead of blocking.
  ASSERT_EQ(next(*device).hr, S_OK);
  waiting = std::async(std::launch::async, [&] { return next(*device).hr; });
  std::this_thread::sleep_for(milliseconds(20));
  // An empty camera list is the unplug. The reader must then get the error for a lost device,
  // which tells it apart from the S_FALSE of a stop or a timeout.
  file->rewrite("[]");
  EXPECT_TRUE(makeVirtualProvider()->listDevices().empty());
  EXPECT_EQ(waiting.get(), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
}

// An interruption that comes while nobody waits ends the next wait, once.
TEST_F(VirtualDevicePacing, AnInterruptionEndsTheNextWaitOnce) {
  std::unique_ptr<CaptureDevice> device = open("[1000, 1]", "frameRate");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  device->interruptWait();
  // A frame is due as soon as the stream starts, so this also shows that a pending interruption
  // goes ahead of a frame that is ready. The wait uses it up, and the next one delivers as usual.
  EXPECT_EQ(next(*device).hr, S_FALSE);
  EXPECT_EQ(next(*device).hr, S_OK);
}

TEST_F(VirtualDevicePacing, AnInterruptionEndsTheWaitUnderWay) {
  std::unique_ptr<CaptureDevice> device = open("[1, 3600]", "frameRate");
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  ASSERT_EQ(next(*device).hr, S_OK);  // frame 0; the next is an hour away
  // The wait is an hour because a timeout also returns S_FALSE. With the default ten seconds, a
  // wait that merely ran out could pass for one that was interrupted.
  auto waiting =
      std::async(std::launch::async, [&] { return next(*device, std::chrono::hours(1)).hr; });
  std::this_thread::sleep_for(milliseconds(20));  // lets it block; no harm if it has not
  device->interruptWait();
  const bool ended = waiting.wait_for(kGenerous) == std::future_status::ready;
  // Both get() and the destructor of a future from std::async block until the task ends, so a
  // waiter still stuck here would hang the test for up to an hour.
  if (!ended) device->stopStreaming();  // frees the waiter of a broken device
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.get(), S_FALSE);
}

// A waitFrame returns within its maxWait: the time it spent waiting for the
// start counts, so once its deadline passed it waits no more for a frame (a
// second full maxWait would double how late a stop or flush takes effect).
// The device's clock jumps past the deadline while the call waits for the
// start; a call that began a new wait after the start would last an hour.
TEST(VirtualDeviceWaits, TheWaitForTheStartCountsAgainstTheDeadline) {
  // Builds the device straight from a parsed description instead of through the provider, since
  // that lets the test pass in its own clock.
  const ParseOutcome parsed = parseDescription(
      oneCamera(R"({"pixelFormat": "Y8", "width": 64, "height": 48})", R"("pacing": "unpaced")"));
  ASSERT_TRUE(parsed.description) << parsed.error;
  // Declared before the device that uses it, so it is destroyed after it.
  test::JumpingClock clock;
  VirtualDevice device(std::make_shared<CameraState>(parsed.description->cameras.at(0), ""),
                       clock.clock());
  // Every slot held, so that after the start no frame can come.
  ASSERT_EQ(device.startStreaming(), S_OK);
  std::vector<Frame> held;
  // Unpaced frames come at once, so this fills the ring quickly. The leases stay in held across
  // the stop and the restart, which keeps the slots taken.
  for (uint32_t i = 0; i < FrameRing::kSlots; ++i) held.push_back(next(device));
  ASSERT_EQ(device.stopStreaming(), S_OK);

  // Taken before the thread starts, so that a later read of the clock can be put down to the
  // waiting call.
  const int readsBefore = clock.reads();
  auto waiting = std::async(std::launch::async, [&] {
    std::unique_ptr<FrameLease> lease;
    HRESULT status = S_OK;
    return device.waitFrame(std::chrono::hours(1), lease, status);
  });
  // The jump must come after the deadline is set. If the clock jumped first, the deadline would be
  // counted from the new time and the call would rightly wait another hour.
  EXPECT_TRUE(clock.readBeyond(readsBefore, kGenerous));  // the call fixed its deadline
  // Two hours is past the one-hour deadline, so when the start below lets the call go on, it has
  // no time left and must return S_FALSE.
  clock.jump(std::chrono::hours(2));
  EXPECT_EQ(device.startStreaming(), S_OK);
  const bool ended = waiting.wait_for(kGenerous) == std::future_status::ready;
  if (!ended) device.stopStreaming();  // frees the waiter of a broken device
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.get(), S_FALSE);
}

// A leased slot is never restamped: with every slot held nothing more
// arrives, and the held frames stay intact.
TEST(VirtualDeviceLeases, HeldFramesAreNeverOverwritten) {
  test::VirtualCameras file(
      oneCamera(R"({"pixelFormat": "MJPG", "width": 64, "height": 48})", R"("pacing": "unpaced")"),
      test::VirtualCameras::inFile);
  std::unique_ptr<CaptureDevice> device = test::openListed(0);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->startStreaming(), S_OK);
  std::vector<Frame> held;
  for (uint32_t i = 0; i < FrameRing::kSlots; ++i) held.push_back(next(*device));
  // An unpaced camera always has a frame to give when a slot is free, so this timeout can come
  // only from the full ring.
  EXPECT_EQ(next(*device, milliseconds(10)).hr, S_FALSE);

  held.erase(held.begin() + 1);  // gives frame 1's slot back
  // A zero wait is enough, because the slot is free again as soon as its lease is destroyed.
  const Frame replacement = next(*device, milliseconds(0));
  ASSERT_EQ(replacement.hr, S_OK);
  EXPECT_TRUE(replacement.valid);
  // The held frames took counters 0 to kSlots - 1, so the next is kSlots. The wait that timed out
  // above used up no counter.
  EXPECT_EQ(replacement.counter, FrameRing::kSlots);
  for (const Frame& frame : held) {
    uint64_t counter = 0;
    EXPECT_TRUE(verifyFrame(frame.lease->data(), frame.lease->length(), &counter));
    // A stamp that verifies is not enough, since an overwritten slot would carry a valid stamp
    // too. Comparing with the counter read at delivery shows that it is still the same frame.
    EXPECT_EQ(counter, frame.counter);
  }

  // A lease outlives the device that lent it.
  device.reset();
  // The bytes are read after the device is destroyed, so the lease itself must keep the memory of
  // its slot alive.
  EXPECT_TRUE(verifyFrame(replacement.lease->data(), replacement.lease->length(), nullptr));
}

// Three controls chosen to differ: brightness has manual mode only, white balance can be automatic
// and starts that way, and exposure starts at a value other than its default and describes no
// step.
class VirtualDeviceControls : public ::testing::Test {
 protected:
  test::VirtualCameras file{oneCamera(R"({"pixelFormat": "Y8", "width": 64, "height": 48})",
                                      R"("controls": [
            {"name": "brightness", "min": 0, "max": 255, "step": 1, "default": 128},
            {"name": "white_balance", "min": 2800, "max": 6500, "step": 10, "default": 4600,
             "mode": "auto", "autoCapable": true},
            {"name": "exposure", "min": -11, "max": -2, "default": -6, "value": -5}])"),
                            test::VirtualCameras::inFile};
  std::unique_ptr<CaptureDevice> device = test::openListed(0);
};

TEST_F(VirtualDeviceControls, ReportValueModeAndRange) {
  ASSERT_TRUE(device);
  long value = 0;
  long flags = 0;
  ASSERT_EQ(device->getControl(ControlSet::CameraControl, CameraControl_Exposure, &value, &flags),
            S_OK);
  // The described value is -5 and the default -6, so a device that reported the default would fail
  // here. White balance below describes no value and therefore starts at its default.
  EXPECT_EQ(value, -5);
  EXPECT_EQ(flags, CameraControl_Flags_Manual);
  ASSERT_EQ(device->getControl(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, &value, &flags),
            S_OK);
  EXPECT_EQ(value, 4600);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  ControlRange range;
  ASSERT_EQ(device->getControlRange(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, &range),
            S_OK);
  EXPECT_EQ(range.min, 2800);
  EXPECT_EQ(range.max, 6500);
  EXPECT_EQ(range.step, 10);
  EXPECT_EQ(range.defaultValue, 4600);
  EXPECT_EQ(range.capsFlags, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual);
  ASSERT_EQ(device->getControlRange(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, &range),
            S_OK);
  EXPECT_EQ(range.capsFlags, VideoProcAmp_Flags_Manual);
}

// One write and the answer expected of it. The flags are DirectShow's: 1 is automatic, 2 is
// manual.
struct SetCase {
  const char* name;
  ControlSet set;
  long property;
  long value;
  long flags;
  HRESULT expected;
};

class VirtualControlSet : public VirtualDeviceControls,
                          public ::testing::WithParamInterface<SetCase> {};

// Reads the control, writes it, then reads it again. An accepted write must show both its value
// and its flags, and a refused one must leave both as they were.
TEST_P(VirtualControlSet, AnswersLikeADevice) {
  ASSERT_TRUE(device);
  const SetCase& c = GetParam();
  long before = 0;
  long beforeFlags = 0;
  const HRESULT readable = device->getControl(c.set, c.property, &before, &beforeFlags);
  EXPECT_EQ(device->setControl(c.set, c.property, c.value, c.flags), c.expected);
  // A control the camera lacks must be unknown to all three calls: reading, writing and asking for
  // the range.
  if (FAILED(readable)) {
    EXPECT_EQ(readable, kControlNotFound);
    ControlRange range;
    EXPECT_EQ(device->getControlRange(c.set, c.property, &range), kControlNotFound);
    return;
  }
  long after = 0;
  long afterFlags = 0;
  ASSERT_EQ(device->getControl(c.set, c.property, &after, &afterFlags), S_OK);
  if (SUCCEEDED(c.expected)) {
    EXPECT_EQ(after, c.value);
    EXPECT_EQ(afterFlags, c.flags);
  } else {  // a refused write changes nothing
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterFlags, beforeFlags);
  }
}

// Refused cases are built to have one thing wrong. Steps count from the minimum: 5000 is 2800 +
// 220 * 10, while 4605 lies halfway between two steps. AutoWhereNotCapable writes the value
// exposure already has, so only the mode can be refused. OtherInterface shows that a property
// number counts only together with its interface, since the same number names another control
// there.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualControlSet,
    ::testing::Values(
        SetCase{"InRange", ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 200, 2, S_OK},
        SetCase{"AtMax", ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 255, 2, S_OK},
        SetCase{"AboveMax", ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 256, 2,
                E_INVALIDARG},
        SetCase{"BelowMin", ControlSet::CameraControl, CameraControl_Exposure, -12, 2,
                E_INVALIDARG},
        SetCase{"OffStep", ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 4605, 2,
                E_INVALIDARG},
        SetCase{"OnStep", ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 5000, 2, S_OK},
        SetCase{"AutoWhereCapable", ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 4600, 1,
                S_OK},
        SetCase{"AutoWhereNotCapable", ControlSet::CameraControl, CameraControl_Exposure, -5, 1,
                E_INVALIDARG},
        SetCase{"NoFlags", ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 10, 0, E_INVALIDARG},
        SetCase{"BothFlags", ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 10, 3,
                E_INVALIDARG},
        SetCase{"NotDescribed", ControlSet::VideoProcAmp, VideoProcAmp_Gain, 1, 2,
                kControlNotFound},
        SetCase{"OtherInterface", ControlSet::CameraControl, VideoProcAmp_Brightness, 1, 2,
                kControlNotFound},
        SetCase{"UnknownProperty", ControlSet::CameraControl, 186, 0, 2, kControlNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

// exposure_time, derived from the described exposure: 100 us units over the
// log2 range's times (2^-11 s is 4.88 units, 2^-2 s 2500), one exposure
// behind both.
constexpr long kExposureTime = 7;

// One write through either control and what both must read afterwards. For a refused write the
// last two members are the starting state, -5 and 313.
struct ExposureCase {
  const char* name;
  long property;  // the control written
  long value;
  HRESULT expected;
  long log2After;
  long unitsAfter;
};

class VirtualExposureTime : public VirtualDeviceControls,
                            public ::testing::WithParamInterface<ExposureCase> {};

TEST_F(VirtualDeviceControls, ExposureTimeHasTheLog2RangesTimes) {
  ASSERT_TRUE(device);
  ControlRange range;
  ASSERT_EQ(device->getControlRange(ControlSet::CameraControl, kExposureTime, &range), S_OK);
  EXPECT_EQ(range.min, 5);
  EXPECT_EQ(range.max, 2500);
  EXPECT_EQ(range.step, 1);
  EXPECT_EQ(range.defaultValue, 156);  // 2^-6 s
  long value = 0;
  long flags = 0;
  ASSERT_EQ(device->getControl(ControlSet::CameraControl, kExposureTime, &value, &flags), S_OK);
  EXPECT_EQ(value, 313);  // 2^-5 s
  EXPECT_EQ(flags, CameraControl_Flags_Manual);
}

// Writes one control in manual mode and reads both. Neither may lag behind the other, and a
// refused write must move neither.
TEST_P(VirtualExposureTime, OneExposureBehindBoth) {
  ASSERT_TRUE(device);
  const ExposureCase& c = GetParam();
  EXPECT_EQ(device->setControl(ControlSet::CameraControl, c.property, c.value, 2), c.expected);
  long log2 = 0;
  long units = 0;
  long flags = 0;
  ASSERT_EQ(device->getControl(ControlSet::CameraControl, CameraControl_Exposure, &log2, &flags),
            S_OK);
  ASSERT_EQ(device->getControl(ControlSet::CameraControl, kExposureTime, &units, &flags), S_OK);
  EXPECT_EQ(log2, c.log2After);
  EXPECT_EQ(units, c.unitsAfter);
}

// In the first case the time must read back as 100 and not 78, so it cannot be recomputed from the
// rounded log2 value. Likewise 6 units stay 6 although their nearest step, 2^-11 s, reads as 5. In
// the other direction -3 gives 10000 / 8 = 1250.
INSTANTIATE_TEST_SUITE_P(Table, VirtualExposureTime,
                         ::testing::Values(
                             // 1/100 s, which no log2 step is: the time keeps its 100 us, the
                             // log2 value is the nearest step (2^-7 s is 78 units, 2^-6 s 156).
                             ExposureCase{"HundredthOfASecond", kExposureTime, 100, S_OK, -7, 100},
                             ExposureCase{"OneUnitAboveMin", kExposureTime, 6, S_OK, -11, 6},
                             ExposureCase{"Max", kExposureTime, 2500, S_OK, -2, 2500},
                             ExposureCase{"TimeAboveMax", kExposureTime, 2501, E_INVALIDARG, -5,
                                          313},
                             ExposureCase{"TimeBelowMin", kExposureTime, 4, E_INVALIDARG, -5, 313},
                             // A log2 write moves the time to its step's.
                             ExposureCase{"Log2", CameraControl_Exposure, -3, S_OK, -3, 1250}),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs a camera of its own, because the fixture's exposure has no automatic mode. The mode is
// checked in both directions: automatic described on exposure shows on the time, and a manual
// write of the time shows on exposure.
TEST(VirtualExposureModes, ExposureTimeSharesTheMode) {
  test::VirtualCameras automatic{
      oneCamera(R"({"pixelFormat": "Y8", "width": 64, "height": 48})", R"("controls": [
            {"name": "exposure", "min": -11, "max": -2, "default": -6, "mode": "auto",
             "autoCapable": true}])"),
      test::VirtualCameras::inFile};
  std::unique_ptr<CaptureDevice> camera = test::openListed(0);
  ASSERT_TRUE(camera);
  long value = 0;
  long flags = 0;
  ASSERT_EQ(camera->getControl(ControlSet::CameraControl, kExposureTime, &value, &flags), S_OK);
  EXPECT_EQ(flags, CameraControl_Flags_Auto);
  ASSERT_EQ(camera->setControl(ControlSet::CameraControl, kExposureTime, 100, 2), S_OK);
  ASSERT_EQ(camera->getControl(ControlSet::CameraControl, CameraControl_Exposure, &value, &flags),
            S_OK);
  EXPECT_EQ(flags, CameraControl_Flags_Manual);
  ControlRange range;
  ASSERT_EQ(camera->getControlRange(ControlSet::CameraControl, kExposureTime, &range), S_OK);
  // The time control describes no abilities of its own, so being capable of automatic mode must
  // come from the exposure.
  EXPECT_EQ(range.capsFlags, CameraControl_Flags_Auto | CameraControl_Flags_Manual);
}

TEST_F(VirtualDeviceControls, ReadWhileAnotherThreadWrites) {
  ASSERT_TRUE(device);
  constexpr int kWrites = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      // The values run from 2800 to 3790 in steps of 10 and the mode alternates, so each write is
      // valid and nearly every one changes the state under the reader.
      device->setControl(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, 2800 + 10 * (i % 100),
                         i % 2 == 0 ? 1 : 2);
    }
  });
  for (int i = 0; i < kWrites; ++i) {
    long value = 0;
    long flags = 0;
    ASSERT_EQ(
        device->getControl(ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance, &value, &flags),
        S_OK);
    // The starting value 4600 and all the written ones are whole steps from 2800, so the check
    // holds wherever the two threads meet. A value off the step could only come from a read mixed
    // with a write.
    EXPECT_EQ((value - 2800) % 10, 0);
  }
  // The writer uses the fixture's device by reference, so it must finish before the fixture is
  // torn down.
  writer.join();
}

}  // namespace
}  // namespace lumora::platform::vcam
