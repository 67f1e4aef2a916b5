// The V4L2 provider against the kernel's vivid test driver. Runs inside the
// test VM (tests/vm/run-in-vm, which sets LUMORA_VM); elsewhere, with no vivid
// node, the tests skip, and inside the VM a missing node fails them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jumping_clock.h"
#include "platform/enumeration/direct_show.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "platform/provider/unique_fd.h"
#include "platform/v4l2/v4l2_controls.h"
#include "platform/v4l2/v4l2_device.h"
#include "platform/v4l2/v4l2_discovery.h"
#include "platform/v4l2/v4l2_io.h"
#include "platform/v4l2/v4l2_node.h"

namespace lumora::platform::v4l2 {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kUyvy = V4L2_PIX_FMT_UYVY;
constexpr uint32_t kY8 = 0x20203859;
// Generous: vivid under software emulation delivers 25 fps, but a loaded
// host may stall the VM for seconds.
constexpr auto kFrameDeadline = std::chrono::seconds(20);
// The reader's wait slice.
constexpr milliseconds kSlice(100);
// Long enough for a waiting thread to block in poll, far below a frame period.
constexpr milliseconds kSettle(5);

bool inVm() {
  return std::getenv("LUMORA_VM") != nullptr;
}

std::string normalized(const char* name) {
  std::string text(name);
  for (char& c : text) c = std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
  return text;
}

// vivid's own controls by name (test-only: the provider never matches names).
uint32_t vividControl(int fd, const char* name) {
  v4l2_query_ext_ctrl query{};
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  while (xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
    if (normalized(query.name) == name) return query.id;
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  }
  return 0;
}

class Vivid : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const VideoNode& node : scanVideoNodes("/sys/class/video4linux", "/dev")) {
      UniqueFd fd = openNode(node.devNode);
      NodeCapabilities caps;
      if (fd.valid() && SUCCEEDED(queryNode(fd.get(), &caps)) && caps.driver == "vivid" &&
          caps.videoCapture) {
        side_ = std::move(fd);
        devNode_ = node.devNode;
        break;
      }
    }
    if (!side_.valid()) {
      if (inVm()) FAIL() << "no vivid capture node in the VM";
      GTEST_SKIP() << "no vivid capture node; run through tests/vm/run-in-vm";
    }
    for (DeviceEntry& entry : makeV4l2Provider()->listDevices()) {
      if (entry.friendlyName == L"vivid") entries_.push_back(std::move(entry));
    }
    ASSERT_FALSE(entries_.empty());
    ASSERT_EQ(entries_[0].open(device_), S_OK);
  }

  // The next frame, skipping none.
  HRESULT nextFrame(std::unique_ptr<FrameLease>& lease, HRESULT& status) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      const HRESULT hr = device_->waitFrame(kSlice, lease, status);
      if (hr != S_FALSE) return hr;
    }
    return S_FALSE;
  }

  void press(const char* control) {
    v4l2_control press{vividControl(side_.get(), control), 1};
    ASSERT_NE(press.id, 0u) << control;
    ASSERT_EQ(xioctl(side_.get(), VIDIOC_S_CTRL, &press), 0) << control;
  }

  // Sets one of vivid's controls for the life of a test, then puts it back
  // (the driver keeps control values for later tests).
  class ScopedControl {
   public:
    ScopedControl(int fd, const char* name, int32_t value)
        : fd_(fd), control_{vividControl(fd, name), 0} {
      EXPECT_NE(control_.id, 0u) << name;
      EXPECT_EQ(xioctl(fd_, VIDIOC_G_CTRL, &control_), 0) << name;
      v4l2_control wanted{control_.id, value};
      EXPECT_EQ(xioctl(fd_, VIDIOC_S_CTRL, &wanted), 0) << name;
    }
    ~ScopedControl() { xioctl(fd_, VIDIOC_S_CTRL, &control_); }
    ScopedControl(const ScopedControl&) = delete;
    ScopedControl& operator=(const ScopedControl&) = delete;

   private:
    const int fd_;
    v4l2_control control_;
  };

  UniqueFd side_;  // a second handle on the node, to poke vivid
  std::string devNode_;
  std::vector<DeviceEntry> entries_;
  std::unique_ptr<CaptureDevice> device_;
};

TEST_F(Vivid, ListsOnlyTheCaptureNodeWithABusPath) {
  // The harness's vivid also has an output and a metadata node.
  ASSERT_EQ(entries_.size(), 1u);
  EXPECT_EQ(entries_[0].devicePath,
            LR"(\\?\platform#vivid-000#video0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)");
  EXPECT_EQ(entries_[0].symbolicLink.substr(0, entries_[0].devicePath.find(L'{')),
            entries_[0].devicePath.substr(0, entries_[0].devicePath.find(L'{')));
}

TEST_F(Vivid, OffersTableFormatsFirstWithEveryDriverMode) {
  const std::vector<VideoFormat> natives = device_->nativeFormats();
  ASSERT_FALSE(natives.empty());
  // vivid has no MJPG: UYVY leads, at its first size, fastest rate first.
  EXPECT_EQ(natives[0], (VideoFormat{kUyvy, 320, 180, 60, 1}));
  const auto count = [&](uint32_t fourcc) {
    return std::count_if(natives.begin(), natives.end(),
                         [&](const VideoFormat& f) { return f.fourcc == fourcc; });
  };
  // Six sizes with 12+12+10... discrete rates: the same count for each format.
  EXPECT_EQ(count(kUyvy), count(kY8));
  EXPECT_EQ(count(kUyvy), 42);
  EXPECT_NE(std::find(natives.begin(), natives.end(), VideoFormat{kY8, 640, 480, 25, 1}),
            natives.end());
}

TEST_F(Vivid, SetsNativeTypesExactlyAndRefusesAdjustedOnes) {
  ASSERT_EQ(device_->setFormat({kUyvy, 640, 480, 25, 1}), S_OK);
  VideoFormat current;
  ASSERT_EQ(device_->currentFormat(&current), S_OK);
  EXPECT_EQ(current, (VideoFormat{kUyvy, 640, 480, 25, 1}));

  EXPECT_EQ(device_->setFormat({kUyvy, 641, 480, 25, 1}), MF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(device_->currentFormat(&current), S_OK);
  EXPECT_EQ(current, (VideoFormat{kUyvy, 640, 480, 25, 1}));

  // Without a rate the current one is kept.
  ASSERT_EQ(device_->setFormat({kY8, 320, 180, 0, 0}), S_OK);
  ASSERT_EQ(device_->currentFormat(&current), S_OK);
  EXPECT_EQ(current, (VideoFormat{kY8, 320, 180, 25, 1}));

  // vivid rounds a rate it does not list to one it does: refused, and the
  // type before stays, rate included.
  for (const VideoFormat& rounded :
       {VideoFormat{kUyvy, 640, 480, 7, 1}, VideoFormat{kUyvy, 1280, 720, 60, 1},
        VideoFormat{kUyvy, 320, 180, 30000, 1001}}) {
    EXPECT_EQ(device_->setFormat(rounded), MF_E_UNSUPPORTED_RATE)
        << rounded.width << " " << rounded.rateNumerator;
    ASSERT_EQ(device_->currentFormat(&current), S_OK);
    EXPECT_EQ(current, (VideoFormat{kY8, 320, 180, 25, 1}));
  }
  // Every listed rate of a size is applied as listed (12.5 fps too).
  for (const VideoFormat& listed :
       {VideoFormat{kUyvy, 1280, 720, 25, 2}, VideoFormat{kUyvy, 1280, 720, 1, 1},
        VideoFormat{kUyvy, 320, 180, 60, 1}}) {
    ASSERT_EQ(device_->setFormat(listed), S_OK) << listed.width << " " << listed.rateNumerator;
    ASSERT_EQ(device_->currentFormat(&current), S_OK);
    EXPECT_EQ(current, listed);
  }
}

TEST_F(Vivid, StreamsFramesOfTheFormatsSize) {
  struct {
    VideoFormat format;
    uint32_t bytes;
  } cases[] = {{{kUyvy, 640, 480, 25, 1}, 640 * 480 * 2}, {{kY8, 640, 480, 25, 1}, 640 * 480}};
  for (const auto& c : cases) {
    ASSERT_EQ(device_->setFormat(c.format), S_OK);
    ASSERT_EQ(device_->startStreaming(), S_OK);
    EXPECT_EQ(device_->setFormat(c.format), E_UNEXPECTED);
    int64_t previous = -1;
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<FrameLease> lease;
      HRESULT status = S_OK;
      ASSERT_EQ(nextFrame(lease, status), S_OK);
      ASSERT_TRUE(lease);
      EXPECT_EQ(lease->length(), c.bytes);
      EXPECT_GE(lease->capacity(), c.bytes);
      EXPECT_GT(lease->timestamp100ns(), previous);
      previous = lease->timestamp100ns();
      // vivid stamps its buffers on CLOCK_MONOTONIC, with nominal frame times
      // that may lead the dequeue a little: a capture time near the steady
      // clock's now, not a boot or an epoch away.
      ASSERT_TRUE(lease->captureTime());
      const auto apart = std::chrono::steady_clock::now() - *lease->captureTime();
      EXPECT_LT(apart < apart.zero() ? -apart : apart, kFrameDeadline);
    }
    ASSERT_EQ(device_->stopStreaming(), S_OK);
  }
}

TEST_F(Vivid, ALeaseOutlivesItsRunAndTheDevice) {
  ASSERT_EQ(device_->setFormat({kUyvy, 640, 480, 25, 1}), S_OK);
  ASSERT_EQ(device_->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> held;
  HRESULT status = S_OK;
  ASSERT_EQ(nextFrame(held, status), S_OK);
  const std::vector<uint8_t> copy(held->data(), held->data() + held->length());

  // The format can change while the old run's buffer is still lent.
  ASSERT_EQ(device_->stopStreaming(), S_OK);
  ASSERT_EQ(device_->setFormat({kY8, 320, 180, 25, 1}), S_OK);
  ASSERT_EQ(device_->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> next;
  ASSERT_EQ(nextFrame(next, status), S_OK);
  EXPECT_EQ(next->length(), 320u * 180u);
  next.reset();
  device_.reset();
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), held->data()));
  held.reset();
}

// The reader's worker keeps waiting while the interpreter's thread changes
// the format: a poll on the node between two runs must not start a read()
// stream in the driver, which would then refuse the change as busy.
TEST_F(Vivid, FormatChangesWhileTheWorkerWaits) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done) {
      std::unique_ptr<FrameLease> lease;
      HRESULT status = S_OK;
      device_->waitFrame(kSlice, lease, status);
    }
  });
  const VideoFormat formats[] = {{kUyvy, 320, 180, 60, 1}, {kY8, 640, 360, 30, 1}};
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(device_->setFormat(formats[i % 2]), S_OK) << i;
    ASSERT_EQ(device_->startStreaming(), S_OK) << i;
    // Lets the worker get into its poll before the stop.
    std::this_thread::sleep_for(kSettle);
    ASSERT_EQ(device_->stopStreaming(), S_OK) << i;
  }
  done = true;
  worker.join();
}

// An interruption ends the wait for a start at once, and is used up by it.
TEST_F(Vivid, AnInterruptionEndsOneWait) {
  ASSERT_EQ(device_->setFormat({kUyvy, 320, 180, 60, 1}), S_OK);
  auto waiting = std::async(std::launch::async, [&] {
    std::unique_ptr<FrameLease> lease;
    HRESULT status = S_OK;
    return device_->waitFrame(std::chrono::hours(1), lease, status);
  });
  std::this_thread::sleep_for(kSettle);  // lets it block; no harm if it has not
  device_->interruptWait();
  const bool ended = waiting.wait_for(kFrameDeadline) == std::future_status::ready;
  if (!ended) device_->startStreaming();  // frees the waiter of a broken device
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.get(), S_FALSE);

  ASSERT_EQ(device_->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> lease;
  HRESULT status = S_OK;
  EXPECT_EQ(device_->waitFrame(kFrameDeadline, lease, status), S_OK);
  EXPECT_TRUE(lease);
}

// A waitFrame returns within its maxWait: what it spent waiting for the
// start is taken from its poll (a second full maxWait would double how late a
// stop or flush takes effect). The device's clock jumps past the call's
// deadline while it waits for the start, and vivid drops every frame, so a
// poll given a new maxWait after the start would last an hour.
TEST_F(Vivid, TheWaitForTheStartCountsAgainstTheDeadline) {
  test::JumpingClock clock;
  V4l2Device device(openNode(devNode_), clock.clock());
  ASSERT_EQ(device.setFormat({kUyvy, 320, 180, 60, 1}), S_OK);
  const ScopedControl dropEveryFrame(side_.get(), "percentage_of_dropped_buffers", 100);

  auto waiting = std::async(std::launch::async, [&] {
    std::unique_ptr<FrameLease> lease;
    HRESULT status = S_OK;
    return device.waitFrame(std::chrono::hours(1), lease, status);
  });
  EXPECT_TRUE(clock.readBeyond(0, kFrameDeadline));  // the call fixed its deadline
  clock.jump(std::chrono::hours(2));
  EXPECT_EQ(device.startStreaming(), S_OK);
  const bool ended = waiting.wait_for(kFrameDeadline) == std::future_status::ready;
  if (!ended) device.interruptWait();  // frees the waiter of a broken device
  EXPECT_TRUE(ended);
  EXPECT_EQ(waiting.get(), S_FALSE);
  EXPECT_EQ(device.stopStreaming(), S_OK);
}

TEST_F(Vivid, CorruptedFrameArrivesAsAFailureStatusAndStreamingGoesOn) {
  ASSERT_EQ(device_->setFormat({kUyvy, 320, 180, 60, 1}), S_OK);
  ASSERT_EQ(device_->startStreaming(), S_OK);
  press("inject_v4l2_buf_flag_error");
  bool failed = false;
  for (int i = 0; i < 10 && !failed; ++i) {
    std::unique_ptr<FrameLease> lease;
    HRESULT status = S_OK;
    ASSERT_EQ(nextFrame(lease, status), S_OK);
    failed = FAILED(status);
    EXPECT_EQ(failed, !lease);
  }
  EXPECT_TRUE(failed);
  std::unique_ptr<FrameLease> lease;
  HRESULT status = S_OK;
  ASSERT_EQ(nextFrame(lease, status), S_OK);
  EXPECT_TRUE(lease);
}

TEST_F(Vivid, ImageControlsReadTheirRealRangesAndWrite) {
  struct {
    long property;
    ControlRange range;
  } cases[] = {
      {VideoProcAmp_Brightness, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
      {VideoProcAmp_Contrast, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
      {VideoProcAmp_Saturation, {0, 255, 1, 128, VideoProcAmp_Flags_Manual}},
      {VideoProcAmp_Hue, {-128, 128, 1, 0, VideoProcAmp_Flags_Manual}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    ControlRange range;
    ASSERT_EQ(device_->getControlRange(ControlSet::VideoProcAmp, c.property, &range), S_OK);
    EXPECT_EQ(range.min, c.range.min);
    EXPECT_EQ(range.max, c.range.max);
    EXPECT_EQ(range.step, c.range.step);
    EXPECT_EQ(range.defaultValue, c.range.defaultValue);
    EXPECT_EQ(range.capsFlags, c.range.capsFlags);
    const long wanted = range.max - 1;
    ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, c.property, wanted,
                                  VideoProcAmp_Flags_Manual),
              S_OK);
    long value = 0;
    long flags = 0;
    ASSERT_EQ(device_->getControl(ControlSet::VideoProcAmp, c.property, &value, &flags), S_OK);
    EXPECT_EQ(value, wanted);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    EXPECT_EQ(device_->setControl(ControlSet::VideoProcAmp, c.property, range.max + 1,
                                  VideoProcAmp_Flags_Manual),
              E_INVALIDARG);
    EXPECT_EQ(
        device_->setControl(ControlSet::VideoProcAmp, c.property, wanted, VideoProcAmp_Flags_Auto),
        E_INVALIDARG);
    ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, c.property, range.defaultValue,
                                  VideoProcAmp_Flags_Manual),
              S_OK);
  }
}

TEST_F(Vivid, GainFollowsItsAutomaticPartner) {
  ControlRange range;
  ASSERT_EQ(device_->getControlRange(ControlSet::VideoProcAmp, VideoProcAmp_Gain, &range), S_OK);
  EXPECT_EQ(range.capsFlags, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual);
  long value = 0;
  long flags = 0;
  // vivid starts with automatic gain, where gain alone cannot be written.
  ASSERT_EQ(
      device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, 0, VideoProcAmp_Flags_Auto),
      S_OK);
  ASSERT_EQ(device_->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, &value, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);

  ASSERT_EQ(device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, 42,
                                VideoProcAmp_Flags_Manual),
            S_OK);
  ASSERT_EQ(device_->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, &value, &flags), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);

  ASSERT_EQ(
      device_->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, 0, VideoProcAmp_Flags_Auto),
      S_OK);
  ASSERT_EQ(device_->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Gain, &value, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
}

TEST_F(Vivid, ControlsTheDeviceLacksAreRefused) {
  const struct {
    ControlSet set;
    long property;
  } cases[] = {
      {ControlSet::VideoProcAmp, VideoProcAmp_Sharpness},
      {ControlSet::VideoProcAmp, VideoProcAmp_WhiteBalance},
      {ControlSet::VideoProcAmp, VideoProcAmp_ColorEnable},
      {ControlSet::CameraControl, CameraControl_Exposure},
      {ControlSet::CameraControl, CameraControl_Focus},
      {ControlSet::CameraControl, 7},  // exposure_time: vivid has no exposure
      {ControlSet::CameraControl, 186},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    long value = 0;
    long flags = 0;
    ControlRange range;
    EXPECT_EQ(device_->getControl(c.set, c.property, &value, &flags), kControlNotFound);
    EXPECT_EQ(device_->getControlRange(c.set, c.property, &range), kControlNotFound);
    EXPECT_EQ(device_->setControl(c.set, c.property, 1, VideoProcAmp_Flags_Manual),
              kControlNotFound);
  }
}

// Last: vivid stays unplugged until every handle on it is closed.
TEST_F(Vivid, UnplugWhileStreamingFailsTheNextFramesWithoutSpinning) {
  ASSERT_EQ(device_->setFormat({kUyvy, 320, 180, 60, 1}), S_OK);
  ASSERT_EQ(device_->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> held;
  HRESULT status = S_OK;
  ASSERT_EQ(nextFrame(held, status), S_OK);
  press("disconnect");
  std::unique_ptr<FrameLease> lease;
  EXPECT_EQ(nextFrame(lease, status), kDeviceGone);
  // Every later wait answers at once with the same failure.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(device_->waitFrame(kSlice, lease, status), kDeviceGone);
  long value = 0;
  long flags = 0;
  EXPECT_TRUE(FAILED(
      device_->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, &value, &flags)));
  EXPECT_EQ(device_->startStreaming(), kDeviceGone);
  held.reset();
  EXPECT_EQ(device_->stopStreaming(), S_OK);
  device_.reset();
}

}  // namespace
}  // namespace lumora::platform::v4l2
