// A virtual camera streamed by one process is busy for every other one, as a
// V4L2 device is: a format change and a stream start fail with
// HRESULT_FROM_WIN32(ERROR_BUSY) until the other process stops or dies. The
// devices of one process share the camera as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/provider/device_results.h"
#include "platform/provider/provider.h"
#include "platform/provider/registered_providers.h"
#include "platform/provider/unique_fd.h"
#include "virtual_test_support.h"

namespace lumora::platform {
namespace {

using test::formatJson;
using test::oneCamera;

const std::string kFormats = formatJson("YUY2", 64, 48) + ", " + formatJson("Y8", 64, 48);

VideoFormat firstFormat(CaptureDevice& device) {
  return device.nativeFormats().at(0);
}

// Another process that opens the described camera 0 and streams it when told
// to, until told to stop or killed. It is forked before this
// process starts any thread (a forked child of a threaded process may not
// start threads under ThreadSanitizer, and streaming starts one), and reports
// each step by its exit code instead of gtest's macros.
class Streamer {
 public:
  Streamer() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      ::_exit(stream(ends[1]));
    }
    ::close(ends[1]);
    channel_.reset(ends[0]);
  }
  ~Streamer() {
    if (pid_ > 0) kill();
  }
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Tells the child to stream; true once it does.
  bool streaming() { return tell('G') && hear() == 'S'; }
  // Asks the child to stop streaming and end; its exit code. Told, not left
  // to see the channel closed: another child may hold a copy of this end.
  int stop() {
    tell('Q');
    return wait();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  static int stream(int channel) {
    char command = 0;
    if (::recv(channel, &command, 1, 0) != 1) return 1;
    std::vector<DeviceEntry> entries = makeVirtualProvider()->listDevices();
    if (entries.empty()) return 2;
    std::unique_ptr<CaptureDevice> device;
    if (entries[0].open(device) != S_OK) return 3;
    if (device->startStreaming() != S_OK) return 4;
    const char streaming = 'S';
    if (::send(channel, &streaming, 1, MSG_NOSIGNAL) != 1) return 5;
    while (::recv(channel, &command, 1, 0) == 1 && command != 'Q') {
    }
    return device->stopStreaming() == S_OK ? 0 : 6;
  }

  // A child that has ended hears nothing; no signal comes of telling it.
  bool tell(char command) { return ::send(channel_.get(), &command, 1, MSG_NOSIGNAL) == 1; }
  char hear() {
    char answer = 0;
    return ::recv(channel_.get(), &answer, 1, 0) == 1 ? answer : 0;
  }

  int wait() {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  UniqueFd channel_;
};

std::unique_ptr<CaptureDevice> openCamera() {
  return test::openListed(0);
}

// How the other process lets the camera go.
struct Release {
  const char* name;
  std::function<void(Streamer&)> apply;
};

class VirtualBusy : public ::testing::TestWithParam<Release> {};

TEST_P(VirtualBusy, WhileAnotherProcessStreamsUntilItLetsGo) {
  test::VirtualCameras file(oneCamera(kFormats), test::VirtualCameras::inFile);
  Streamer other;
  Streamer late;
  std::unique_ptr<CaptureDevice> device = openCamera();
  ASSERT_TRUE(device);
  ASSERT_TRUE(other.streaming());

  EXPECT_EQ(device->setFormat(firstFormat(*device)), kDeviceBusy);
  EXPECT_EQ(device->startStreaming(), kDeviceBusy);
  EXPECT_EQ(device->startStreaming(), kDeviceBusy);  // and again, nothing left held
  VideoFormat current;
  EXPECT_EQ(device->currentFormat(&current), S_OK);  // reading is no change

  GetParam().apply(other);
  EXPECT_EQ(device->setFormat(firstFormat(*device)), S_OK);
  ASSERT_EQ(device->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> lease;
  HRESULT status = E_FAIL;
  EXPECT_EQ(device->waitFrame(std::chrono::seconds(10), lease, status), S_OK);
  lease.reset();

  // Now the camera is this process's: the other one finds it busy.
  EXPECT_FALSE(late.streaming());
  EXPECT_EQ(late.stop(), 4);
  EXPECT_EQ(device->stopStreaming(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Table, VirtualBusy,
                         ::testing::Values(Release{"Stops",
                                                   [](Streamer& s) { EXPECT_EQ(s.stop(), 0); }},
                                           Release{"IsKilled", [](Streamer& s) { s.kill(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Within one process two devices stream one camera, and either changes its
// format while the other streams.
TEST(VirtualBusyWithinAProcess, DevicesShareTheCamera) {
  test::VirtualCameras file(oneCamera(kFormats), test::VirtualCameras::inFile);
  Streamer other;
  std::unique_ptr<CaptureDevice> first = openCamera();
  std::unique_ptr<CaptureDevice> second = openCamera();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->startStreaming(), S_OK);
  EXPECT_EQ(second->setFormat(second->nativeFormats().at(1)), S_OK);
  EXPECT_EQ(second->startStreaming(), S_OK);
  EXPECT_EQ(first->stopStreaming(), S_OK);
  // The camera stays this process's while the second streams.
  EXPECT_FALSE(other.streaming());
  EXPECT_EQ(other.stop(), 4);
  EXPECT_EQ(second->stopStreaming(), S_OK);
}

// Cameras described in the variable are each process's own: never busy.
TEST(VirtualBusyInline, CamerasAreNeverBusy) {
  test::VirtualCameras inline_(oneCamera(kFormats));
  Streamer other;
  ASSERT_TRUE(other.streaming());
  std::unique_ptr<CaptureDevice> device = openCamera();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->setFormat(firstFormat(*device)), S_OK);
  EXPECT_EQ(device->startStreaming(), S_OK);
  EXPECT_EQ(device->stopStreaming(), S_OK);
  EXPECT_EQ(other.stop(), 0);
}

}  // namespace
}  // namespace lumora::platform
