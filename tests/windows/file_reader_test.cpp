// The engine's real platform path end to end, on a machine without a camera:
// a generated uncompressed video file, opened by the platform's source
// resolver, is listed as the one video capture device; the engine opens it
// by its device path, reads its frames through the platform's asynchronous
// source reader into the frame buffer, reports its format, and closes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "avi_file.h"
#include "capture/pixel_formats.h"
#include "com_apartment.h"
#include "common/result.h"
#include "debug_listener.h"
#include "file_camera.h"
#include "frame_pattern.h"
#include "ops/camera_session.h"
#include "ops/module_state.h"
#include "ops/operations.h"
#include "test_camera.h"

namespace lumora::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kFramesPerSecond = 30;
// Packed 4:2:2: two pixels share four bytes.
constexpr uint32_t kBytesPerPixel = 2;
constexpr uint32_t kFrameBytes = kWidth * kHeight * kBytesPerPixel;
// Enough that the stream never reaches its end while a test runs: the
// reader reads ahead as fast as the engine asks, and the engine asks again
// as soon as each frame has been dropped or copied.
constexpr uint32_t kFrameCount = 600;
// getframe waits 100 ms for a frame; the platform's pipeline may take longer
// to deliver the first one on a loaded machine.
constexpr int kFrameAttempts = 100;

// The symbolic link of the listed device and the device path the
// enumerator would report for it: the same text up to the first '{'.
const wchar_t kSymbolicLink[] =
    L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1a2b3c4d&0&0000#"
    L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const char kDevicePath[] =
    "\\\\?\\USB#VID_1234&PID_5678&MI_00#7&1A2B3C4D&0&0000#"
    "{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\GLOBAL";

// A generated video file in the temporary folder, removed with the object.
class VideoFile {
 public:
  explicit VideoFile(const AviVideo& video, const std::wstring& name = L"") {
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, folder);
    path_ =
        std::wstring(folder) + L"lumora-" + std::to_wstring(GetCurrentProcessId()) + name + L".avi";
    written_ = writeAvi(path_, video);
  }
  ~VideoFile() { DeleteFileW(path_.c_str()); }
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;
  bool written() const { return written_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool written_ = false;
};

// Frames numbered from `first`.
AviVideo uyvyVideo(uint32_t first = 0) {
  AviVideo video{fourCC("UYVY"), kWidth, kHeight, kFramesPerSecond, {}};
  for (uint32_t number = first; number < first + kFrameCount; ++number) {
    video.frames.push_back(patternFrame(number, kFrameBytes));
  }
  return video;
}

DeviceInfo deviceInfo() {
  DeviceInfo info = {};
  std::strncpy(info.devicePath, kDevicePath, sizeof info.devicePath - 1);
  return info;
}

// getframe until a frame comes, within kFrameAttempts waits.
int32_t nextFrame(Devices* camera, FrameInfo* frame) {
  int32_t result = Others;
  for (int attempt = 0; attempt < kFrameAttempts && result == Others; ++attempt) {
    result = camera->getframe(frame);
  }
  return result;
}

bool contains(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

class FileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ops::startModule();  // as the module's initialisation does
    ASSERT_TRUE(ops::moduleState().mediaPlatform.started());
    ASSERT_TRUE(file_.written());
    ASSERT_HRESULT_SUCCEEDED(openFileSource(file_.path(), source_));
    IMFActivate* activate = nullptr;
    ASSERT_HRESULT_SUCCEEDED(FileCameraActivate::create(source_.get(), kSymbolicLink, &activate));
    activate_ = ComPtr<IMFActivate>::adopt(activate);
  }

  // The camera closes while the media platform still runs; the object itself
  // goes last, so that late callbacks of a released reader still find it.
  void TearDown() override {
    camera_->CloseDevice();
    // Wine's file source runs its shutdown again when its last reference
    // goes, on what the first one freed, and its reader may still reach the
    // source after letting it go. This process ends with the test, so the
    // source and the device that holds it are let go unreleased.
    source_.detach();
    activate_.detach();
  }

  Camera camera_;
  ComApartment apartment_;
  VideoFile file_{uyvyVideo()};
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFActivate> activate_;
};

TEST_F(FileReader, OpensByDevicePathAndHandsOverExactFrames) {
  FileCameraList devices(activate_.get());
  DebugListener channel;

  ASSERT_TRUE(camera_->CInit(deviceInfo()));
  EXPECT_TRUE(camera_->isOpened());
  const auto opened = channel.drain();
  EXPECT_TRUE(contains(opened, "getFormat success and format is 85\n\n"));  // 'U'
  EXPECT_TRUE(contains(opened, "width is 64\n\nHeight is 48\n\n"));

  // Two frames in a row: each is a whole frame of the file, exactly, and the
  // second arrived after the first was handed over.
  uint32_t previous = 0;
  for (int round = 0; round < 2; ++round) {
    FrameInfo frame = {};
    ASSERT_EQ(nextFrame(camera_.devices.get(), &frame), Ok) << round;
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    EXPECT_STREQ(frame.pixelFormat, "UYVY");
    ASSERT_EQ(frame.size, kFrameBytes);
    uint32_t number = 0;
    std::memcpy(&number, frame.buffer, kFrameNumberBytes);
    ASSERT_LT(number, kFrameCount);
    EXPECT_EQ(std::vector<uint8_t>(frame.buffer, frame.buffer + frame.size),
              patternFrame(number, kFrameBytes));
    if (round > 0) {
      EXPECT_GT(number, previous);
    }
    previous = number;
  }
}

// The performance counter in seconds: the clock of Python's time.perf_counter()
// on Windows (Python 3.11's time.monotonic() reads the tick count there).
double performanceCounterSeconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

TEST_F(FileReader, StampsFramesOnThePerformanceCounter) {
  FileCameraList devices(activate_.get());
  const double before = performanceCounterSeconds();
  ASSERT_TRUE(camera_->CInit(deviceInfo()));

  FrameDescription seen;
  bool looked = false;
  const Devices::FrameFit look = [&](const FrameDescription& description, uint32_t) {
    seen = description;
    looked = true;
    return true;
  };
  {
    TakenFrame taken;
    for (int attempt = 0; attempt < kFrameAttempts && !looked; ++attempt) {
      camera_.devices->takeFrame(100, look, &taken);
    }
  }  // the sample taken is released before the close
  const double after = performanceCounterSeconds();
  ASSERT_TRUE(looked);
  EXPECT_GE(seen.timestamp, before);
  EXPECT_LE(seen.timestamp, after);
  // A file's samples carry no device stamp: the capture time is the arrival.
  EXPECT_EQ(seen.captureTimeSource, CaptureTimeSource::Arrival);
  EXPECT_EQ(seen.captureTime, seen.timestamp);
}

TEST_F(FileReader, ReportsTheCurrentAndNativeFormats) {
  FileCameraList devices(activate_.get());
  ASSERT_TRUE(camera_->CInit(deviceInfo()));

  int32_t width = 0;
  int32_t height = 0;
  wchar_t pixelFormat[kFormatTextChars] = {};
  ASSERT_TRUE(camera_->getFormat(&width, &height, pixelFormat));
  EXPECT_EQ(width, static_cast<int32_t>(kWidth));
  EXPECT_EQ(height, static_cast<int32_t>(kHeight));
  EXPECT_STREQ(pixelFormat, L"UYVY");

  SupportedFormat native = {};
  ASSERT_EQ(camera_->getSupportedFormat(0, &native), 1);
  EXPECT_STREQ(native.pixelFormat, "UYVY");
  EXPECT_EQ(native.width, static_cast<int32_t>(kWidth));
  EXPECT_EQ(native.height, static_cast<int32_t>(kHeight));
  EXPECT_EQ(native.fps, static_cast<int32_t>(kFramesPerSecond));
  // Wine's reader may offer more types after the file's own; every one is
  // listed (none ends the listing early). Past the last: nothing, and the
  // record is left alone.
  constexpr uint32_t kMostTypes = 64;
  uint32_t count = 1;
  SupportedFormat listed = {};
  while (count < kMostTypes && camera_->getSupportedFormat(count, &listed) == 1) {
    std::cout << "native type " << count << ": " << listed.pixelFormat << " " << listed.width << "x"
              << listed.height << " at " << listed.fps << "\n";
    ++count;
  }
  ASSERT_LT(count, kMostTypes);
  SupportedFormat past = {};
  EXPECT_EQ(camera_->getSupportedFormat(count, &past), 0);
  EXPECT_EQ(past.width, 0);
}

// Every native type the reader offers, chosen by index as Cam.selectFormat
// does: the reader takes it and reports it as its current type. Wine's reader
// offers the file's own type first, then what its decoder can turn it into
// (NV12, YV12, YUY2, IYUV, I420 at the same size and rate). An index past
// them is refused before anything stops, and the stream goes on. Frames after
// a restart are not read: Wine's reader does not pick up a restarted
// source's streams (docs/windows.md).
TEST_F(FileReader, SelectsEachNativeTypeByIndex) {
  FileCameraList devices(activate_.get());
  ASSERT_TRUE(camera_->CInit(deviceInfo()));
  std::vector<Devices::NativeType> types;
  ASSERT_EQ(camera_->nativeTypes(&types).outcome, Devices::ModeOutcome::Done);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types[0].subtype, MFVideoFormat_UYVY);
  EXPECT_EQ(std::make_pair(types[0].width, types[0].height), std::make_pair(kWidth, kHeight));
  EXPECT_EQ(std::make_pair(types[0].rateNumerator, types[0].rateDenominator),
            std::make_pair(kFramesPerSecond, 1u));

  const auto past = camera_->selectType(static_cast<uint32_t>(types.size()));
  EXPECT_EQ(past.outcome, Devices::ModeOutcome::NoSuchType);
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(camera_.devices.get(), &frame), Ok);
  EXPECT_STREQ(frame.pixelFormat, "UYVY");

  for (uint32_t index = 0; index < types.size(); ++index) {
    const Devices::NativeType& type = types[index];
    const std::string text = subtypeText(type.subtype);
    std::cout << "selecting native type " << index << ": " << text << "\n";
    const Devices::ModeResult selected = camera_->selectType(index);
    ASSERT_EQ(selected.outcome, Devices::ModeOutcome::Done)
        << text << ": " << selected.call << " " << std::hex << selected.hr;
    EXPECT_TRUE(camera_->isOpened());
    Devices::NativeType current;
    ASSERT_EQ(camera_->currentType(&current).outcome, Devices::ModeOutcome::Done) << text;
    EXPECT_EQ(current.subtype, type.subtype)
        << text << " reported as " << subtypeText(current.subtype);
    EXPECT_EQ(std::make_pair(current.width, current.height),
              std::make_pair(type.width, type.height))
        << text;
    EXPECT_EQ(std::make_pair(current.rateNumerator, current.rateDenominator),
              std::make_pair(type.rateNumerator, type.rateDenominator))
        << text;
  }
  EXPECT_EQ(camera_.engine.retiredReaders.size(), types.size());
}

// The platform's source reader shuts its media source down when it is
// released, unless it was created to leave that to the source's owner. A
// format change replaces the reader; the replaced one is kept, untouched,
// until the camera's source is shut down, so the next reader is built on a
// live source and the change succeeds.
TEST_F(FileReader, AFormatChangeKeepsTheSourceAndRestartsStreaming) {
  FileCameraList devices(activate_.get());
  ASSERT_TRUE(camera_->CInit(deviceInfo()));
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(camera_.devices.get(), &frame), Ok);
  DebugListener channel;

  EXPECT_TRUE(camera_->setFormat(kWidth, kHeight, L"UYVY"));
  const auto changed = channel.drain();
  EXPECT_FALSE(contains(changed, "CInit::MFCreateSourceReaderFromMediaSource failed\r\n"));
  EXPECT_TRUE(contains(changed, "try_format success and format is 85\n\n"));  // 'U'
  EXPECT_TRUE(camera_->isOpened());
  EXPECT_EQ(camera_.engine.retiredReaders.size(), 1u);

  // The new reader reports the format of the new run.
  int32_t width = 0;
  int32_t height = 0;
  wchar_t pixelFormat[kFormatTextChars] = {};
  ASSERT_TRUE(camera_->getFormat(&width, &height, pixelFormat));
  EXPECT_EQ(width, static_cast<int32_t>(kWidth));
  EXPECT_EQ(height, static_cast<int32_t>(kHeight));
  EXPECT_STREQ(pixelFormat, L"UYVY");
  SupportedFormat native = {};
  EXPECT_EQ(camera_->getSupportedFormat(0, &native), 1);

  EXPECT_TRUE(camera_->CloseDevice());
  EXPECT_FALSE(camera_->isOpened());
  EXPECT_TRUE(camera_.engine.retiredReaders.empty());
  EXPECT_TRUE(contains(channel.drain(), " CloseDevices:: m_videoSource\n"));
}

TEST_F(FileReader, CloseStopsTheStreamAndReleasesTheCamera) {
  FileCameraList devices(activate_.get());
  ASSERT_TRUE(camera_->CInit(deviceInfo()));
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(camera_.devices.get(), &frame), Ok);
  DebugListener channel;

  EXPECT_TRUE(camera_->deinitCapture());
  const auto stopped = channel.drain();
  EXPECT_TRUE(contains(stopped, "Flush succeded\r\n"));
  EXPECT_TRUE(contains(stopped, "Stop succeded\r\n"));
  EXPECT_TRUE(contains(stopped, " deinitCapture readSampleBuffer\n"));

  EXPECT_TRUE(camera_->CloseDevice());
  EXPECT_FALSE(camera_->isOpened());
  EXPECT_TRUE(contains(channel.drain(), " CloseDevices:: m_videoSource\n"));
  // Closing again finds nothing to release.
  EXPECT_TRUE(camera_->CloseDevice());
}

// Two cameras at once, each a camera session read from a thread of its own,
// on two of the platform's readers: every frame each hands over is a whole
// frame of its own file, newer than the one before.
TEST(FileReaders, TwoSessionsReadAtOnceFromThreadsOfTheirOwn) {
  ops::startModule();
  ComApartment apartment;
  constexpr uint32_t kRightFirst = 100000;
  constexpr int kFramesEach = 20;
  constexpr uint32_t kWaitMs = 10000;
  struct Listed {
    VideoFile file;
    const wchar_t* link;
    const char* path;
    uint32_t first;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFActivate> activate;
  };
  Listed cameras[] = {
      {VideoFile(uyvyVideo(), L"-left"),
       L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1a2b3c4d&0&0001#{e5323777-f976-4f5b-9b55-"
       L"b94699c46e44}",
       "\\\\?\\USB#VID_1234&PID_5678&MI_00#7&1A2B3C4D&0&0001#{65E8773D}",
       0,
       {},
       {}},
      {VideoFile(uyvyVideo(kRightFirst), L"-right"),
       L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1a2b3c4d&0&0002#{e5323777-f976-4f5b-9b55-"
       L"b94699c46e44}",
       "\\\\?\\USB#VID_1234&PID_5678&MI_00#7&1A2B3C4D&0&0002#{65E8773D}",
       kRightFirst,
       {},
       {}},
  };
  std::vector<IMFActivate*> activates;
  for (Listed& camera : cameras) {
    ASSERT_TRUE(camera.file.written());
    ASSERT_HRESULT_SUCCEEDED(openFileSource(camera.file.path(), camera.source));
    IMFActivate* activate = nullptr;
    ASSERT_HRESULT_SUCCEEDED(
        FileCameraActivate::create(camera.source.get(), camera.link, &activate));
    camera.activate = ComPtr<IMFActivate>::adopt(activate);
    activates.push_back(activate);
  }
  FileCameraList devices(activates);

  ops::CameraSession sessions[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sessions[i].openPath(cameras[i].path), ops::SessionOpen::Opened) << i;
  }
  int wrong[2] = {0, 0};
  int taken[2] = {0, 0};
  auto read = [&](int i) {
    uint32_t previous = 0;
    for (int round = 0; round < kFramesEach; ++round) {
      const ops::ReadFrameResult result = sessions[i].readFrame(kWaitMs);
      if (result.outcome != ops::ReadOutcome::Frame || result.size != kFrameBytes) {
        ++wrong[i];
        continue;
      }
      uint32_t number = 0;
      std::memcpy(&number, result.frame.data(), kFrameNumberBytes);
      const bool own = number >= cameras[i].first && number < cameras[i].first + kFrameCount;
      if (!own || (round > 0 && number <= previous) ||
          std::vector<uint8_t>(result.frame.data(), result.frame.data() + result.size) !=
              patternFrame(number, kFrameBytes)) {
        ++wrong[i];
      }
      previous = number;
      ++taken[i];
    }
  };
  std::thread left(read, 0);
  std::thread right(read, 1);
  left.join();
  right.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(wrong[i], 0) << i;
    EXPECT_EQ(taken[i], kFramesEach) << i;
    EXPECT_TRUE(sessions[i].close());
  }
  // As the fixture's end: Wine's file source runs its shutdown again when its
  // last reference goes, so the sources and their devices are let go unreleased.
  for (Listed& camera : cameras) {
    camera.source.detach();
    camera.activate.detach();
  }
}

}  // namespace
}  // namespace lumora::test
