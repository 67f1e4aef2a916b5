// Capture start, failures of each step, frame hand-off, formats and teardown
// of the camera object, on virtual cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine_support.h"
#include "platform/virtual/pattern.h"

namespace lumora::test {
namespace {

using platform::faults::Call;
using platform::faults::SampleFault;

// Compares whole messages, so the line ending has to match as well: "\n" and "\r\n" are different
// texts.
bool contains(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// Messages that must appear in this order, others allowed in between.
bool containsInOrder(const std::vector<std::string>& messages,
                     const std::vector<std::string>& expected) {
  // The search position only moves forward. For the messages A, x, B the expected list A, B is
  // found, while B, A fails because the search for A starts behind B.
  auto at = messages.begin();
  for (const std::string& text : expected) {
    at = std::find(at, messages.end(), text);
    if (at == messages.end()) return false;
    // Steps past the match, so a text expected twice needs two separate messages.
    ++at;
  }
  return true;
}

// Builds a one-camera description without pacing. A non-empty `extra` is joined on with a comma,
// so it must be a complete JSON member without a comma of its own.
std::string unpacedCamera(const std::string& formats, const std::string& extra = "") {
  return cameraJson("Camera", formats,
                    std::string(R"("pacing": "unpaced")") + (extra.empty() ? "" : ", " + extra));
}

class EngineCapture : public ::testing::Test {
 protected:
  void describe(const std::string& formats, const std::string& extra = "") {
    // emplace destroys an earlier description before it builds the new one. It has to run before
    // open(), which looks up device 0.
    cameras_.emplace(camerasJson({unpacedCamera(formats, extra)}));
  }
  bool open() { return camera_->CInit(deviceInfoAt(0)); }

  // Optional because some tests work on a camera object that is never opened and need no
  // description. It is declared before camera_, so the camera object is destroyed first, while the
  // virtual cameras still exist.
  std::optional<VirtualCameras> cameras_;
  Camera camera_;
};

TEST_F(EngineCapture, StreamsWholeFramesOfTheCurrentFormat) {
  describe(formatJson("UYVY", 640, 480) + "," + formatJson("Y8", 320, 240),
           R"("currentFormat": 0)");
  ASSERT_TRUE(open());
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  // UYVY takes two bytes per pixel, which makes 614400 bytes for this size.
  EXPECT_EQ(frame.size, 640u * 480u * 2u);
  // Taking five characters includes the terminator in the comparison, so a name left unterminated
  // would fail.
  EXPECT_EQ(std::string(frame.pixelFormat, 5), std::string("UYVY\0", 5));
  uint64_t first = 0;
  ASSERT_TRUE(platform::vcam::verifyFrame(frame.buffer, frame.size, &first));

  // The next call hands over a newer frame, never the same one again.
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  uint64_t second = 0;
  ASSERT_TRUE(platform::vcam::verifyFrame(frame.buffer, frame.size, &second));
  // verifyFrame reads a number out of the picture itself. It has to grow, not just grow by one,
  // since frames may be dropped between two calls.
  EXPECT_GT(second, first);
}

TEST_F(EngineCapture, GetframeBeforeAnyOpenReturnsAtOnceWithoutTrace) {
  // Listens before the call, so the empty drain below proves that this early return traces
  // nothing.
  DebugListener channel;
  FrameInfo frame = {};
  EXPECT_EQ(camera_->getframe(&frame), TimeoutError);
  EXPECT_TRUE(channel.drain().empty());
}

TEST_F(EngineCapture, GetframeWithStreamingOffTimesOut) {
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  // Stops the stream but keeps the device open, so getframe has a camera and still nothing to wait
  // for.
  ASSERT_TRUE(camera_->deinitCapture());
  DebugListener channel;
  FrameInfo frame = {};
  const int32_t code = camera_->getframe(&frame);
  // A signal may still be pending from a frame that came before the stop.
  if (code == TimeoutError) {
    EXPECT_EQ(camera_->getframe(&frame), Others);
  } else {
    EXPECT_EQ(code, Others);
  }
  EXPECT_TRUE(contains(channel.drain(), "Devices::getframe failed WAIT_TIMEOUT \n"));
}

TEST_F(EngineCapture, EmptyFirstSampleSignalsButHandsOverNothing) {
  describe(formatJson("UYVY", 320, 240));
  const DeviceInfo info = deviceInfoAt(0);  // the description is read, and faults armed, here
  // Every sample is empty until the first answer: a sample delivered before the
  // streaming flag is set is dropped, so arming only the first one races.
  platform::faults::armSample(SampleFault::EmptySample, 0);
  ASSERT_TRUE(camera_->CInit(info));
  FrameInfo frame = {};
  // The wait itself succeeds here; TimeoutError means that it was signalled and found no frame to
  // hand over.
  EXPECT_EQ(nextFrame(*camera_.devices, &frame), TimeoutError);
  platform::faults::clearAll();
  // Empty samples delivered before the faults were cleared may still answer.
  int32_t code = TimeoutError;
  for (int i = 0; i < 10 && code != Ok; ++i) code = nextFrame(*camera_.devices, &frame);
  EXPECT_EQ(code, Ok);
}

TEST_F(EngineCapture, LongerFrameGrowsTheBufferAndIsKeptWhole) {
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  // Kept as the size to beat: the buffer has already been sized for a normal frame when the longer
  // ones arrive.
  const uint32_t firstSize = frame.size;
  // The 0 arms the fault for each sample from now on, not for one particular sample.
  platform::faults::armSample(SampleFault::LongerSample, 0);
  uint32_t size = firstSize;
  // Frames captured before the fault was armed can still come out with the old size, so up to 20
  // tries are allowed.
  for (int i = 0; i < 20 && size == firstSize; ++i) {
    if (nextFrame(*camera_.devices, &frame) == Ok) size = frame.size;
  }
  EXPECT_GT(size, firstSize);
  // The whole longer frame lies inside the buffer: a sanitizer build fails
  // on this read otherwise.
  volatile uint8_t last = frame.buffer[frame.size - 1];
  (void)last;
}

TEST_F(EngineCapture, SampleFailuresKeepTheStreamGoing) {
  describe(formatJson("UYVY", 320, 240));
  DebugListener channel;
  ASSERT_TRUE(open());
  // Sample numbers count from the moment of arming, so the two faults hit two successive samples
  // of a running stream.
  platform::faults::armSample(SampleFault::FailureStatus, 1);
  platform::faults::armSample(SampleFault::NullSample, 2);
  FrameInfo frame = {};
  int delivered = 0;
  // Three frames after two bad samples show that a new request follows each of them. The ten tries
  // leave room for calls that come back without a frame.
  for (int i = 0; i < 10 && delivered < 3; ++i) {
    if (nextFrame(*camera_.devices, &frame) == Ok) ++delivered;
  }
  EXPECT_EQ(delivered, 3);
  const auto messages = channel.drain();
  EXPECT_TRUE(contains(messages, "OnReadSample::hrStatus is failed\r\n"));
  // Two messages for one armed null sample: the read with the failure status counts as having no
  // sample too, and it traces both texts.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "OnReadSample::pSample is failed\r\n"), 2);
}

// A sample whose buffer cannot be taken or locked ends its chain of
// requests. How many chains are left is a race at start (a sample that comes
// before the streaming flag is set ends its chain too), so only the messages
// are checked.
struct BufferFailure {
  const char* name;
  Call call;
  // The message of the failing step. The message about the ended chain is the same for each case,
  // so the test holds it itself.
  const char* message;
};

class EngineBufferFailure : public ::testing::TestWithParam<BufferFailure> {};

TEST_P(EngineBufferFailure, EndsThatChainWithItsMessages) {
  VirtualCameras described(camerasJson({unpacedCamera(formatJson("UYVY", 320, 240))}));
  Camera camera;
  ASSERT_TRUE(camera->CInit(deviceInfoAt(0)));
  FrameInfo frame = {};
  // A first frame proves that the stream is running, so the fault hits a sample in mid-stream and
  // not the start.
  ASSERT_EQ(nextFrame(*camera.devices, &frame), Ok);
  DebugListener channel;
  platform::faults::arm(GetParam().call, E_FAIL, 1);
  // The result is ignored on purpose: whether a frame is ready at this moment depends on timing.
  camera->getframe(&frame);
  // Waits for the text instead of draining once, because samples are handled apart from this call
  // and the message may come after getframe has returned.
  EXPECT_FALSE(channel.waitFor(GetParam().message).empty());
  EXPECT_FALSE(channel.waitFor("OnReadSample:: requesting next frame pass failed\r\n").empty());
}

class EngineOneOffFailure : public ::testing::TestWithParam<Call> {};

// A failed step ends a chain of requests, so getframe has to start a new one. Without that, the
// chains would run out during the six rounds and nextFrame would stop returning Ok.
TEST_P(EngineOneOffFailure, NeverEndsTheStream) {
  VirtualCameras described(camerasJson({unpacedCamera(formatJson("UYVY", 320, 240))}));
  Camera camera;
  ASSERT_TRUE(camera->CInit(deviceInfoAt(0)));
  FrameInfo frame = {};
  // More one-off failures than there are chains of requests.
  for (int failure = 0; failure < 6; ++failure) {
    platform::faults::arm(GetParam(), E_FAIL, 1);
    // The first frame may have been on its way before the fault struck; asking for a second shows
    // that frames keep coming afterwards.
    ASSERT_EQ(nextFrame(*camera.devices, &frame), Ok) << "after failure " << failure;
    ASSERT_EQ(nextFrame(*camera.devices, &frame), Ok) << "after failure " << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EngineBufferFailure,
    ::testing::Values(BufferFailure{"GetBufferByIndex", Call::GetBufferByIndex,
                                    "OnReadSample:: GetBufferByIndex frame\r\n"},
                      BufferFailure{"Lock", Call::BufferLock,
                                    "OnReadSample:: IMFMediaBuffer Lock failed\r\n"}),
    [](const ::testing::TestParamInfo<BufferFailure>& info) { return info.param.name; });

// ReadSample is tested here and not among the buffer failures, since a refused request traces a
// different message.
INSTANTIATE_TEST_SUITE_P(Calls, EngineOneOffFailure,
                         ::testing::Values(Call::GetBufferByIndex, Call::BufferLock,
                                           Call::ReadSample));

TEST(EngineRequestFailure, ARefusalThatPersistsEndsInOthersWithoutSpinning) {
  VirtualCameras described(camerasJson({unpacedCamera(formatJson("UYVY", 320, 240))}));
  Camera camera;
  ASSERT_TRUE(camera->CInit(deviceInfoAt(0)));
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(*camera.devices, &frame), Ok);
  DebugListener channel;
  // With 0 the refusal lasts until clearAll, unlike the one-off faults armed with 1.
  platform::faults::arm(Call::ReadSample, E_FAIL, 0);
  // Both chains end at their next request; each getframe then tries once.
  constexpr int kCalls = 7;
  int others = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (camera->getframe(&frame) == Others) ++others;
  }
  // With seven calls, at least five must return Others; the other two may still hand over frames
  // captured before the refusal began.
  EXPECT_GE(others, kCalls - 2);  // frames already on their way may still come
  const auto messages = channel.drain();
  const auto refused =
      std::count(messages.begin(), messages.end(), "OnReadSample::ReadSample second failed\r\n");
  EXPECT_GE(refused, kCalls - 2);
  // Two chains end, then one retry per call: nothing retries on its own.
  EXPECT_LE(refused, 2 + kCalls);
  platform::faults::clearAll();
  // No reopening is needed: once requests are accepted again, the retry made by getframe brings
  // the stream back.
  EXPECT_EQ(nextFrame(*camera.devices, &frame), Ok);
}

struct StartFailure {
  const char* name;
  Call call;
  // Picks one call among several to the same function, counted from 1 after arming.
  uint32_t nth;
  std::vector<std::string> messages;
  bool openAfter;  // the source was activated before the failure
};

class EngineStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(EngineStartFailure, ReportsTheStepAndStops) {
  const StartFailure& c = GetParam();
  VirtualCameras described(camerasJson({unpacedCamera(formatJson("UYVY", 320, 240))}));
  Camera camera;
  // Fetched before the fault is armed, because that is when the description is read and its own
  // faults are set up; the count for this case then starts with CInit.
  const DeviceInfo info = deviceInfoAt(0);
  DebugListener channel;
  platform::faults::arm(c.call, E_FAIL, c.nth);
  EXPECT_FALSE(camera->CInit(info));
  EXPECT_TRUE(containsInOrder(channel.drain(), c.messages));
  // A false CInit does not mean closed. When a step after activation fails, the source is kept and
  // isOpened stays true, so the caller still has to close the device.
  EXPECT_EQ(camera->isOpened(), c.openAfter);
  // Holds for each step: a failed start must not leave the streaming flag set, even when the first
  // request is what failed.
  EXPECT_FALSE(camera.engine.v4l_streamStarted.load());
}

// Selection makes the first MFCreateAttributes and SetGUID calls, the reader
// set-up the second ones.
INSTANTIATE_TEST_SUITE_P(
    Steps, EngineStartFailure,
    ::testing::Values(
        StartFailure{
            "CreateEvent", Call::CreateEventW, 1, {"CInit::CreateEvent failed\r\n"}, false},
        StartFailure{"SelectionAttributes",
                     Call::MFCreateAttributes,
                     1,
                     {"SelectVideoCaptureDevice::MFCreateAttributes failed\r\n",
                      "CInit::SelectVideoCaptureDevice failed\r\n"},
                     false},
        StartFailure{"SelectionSourceType",
                     Call::SetGUID,
                     1,
                     {"SelectVideoCaptureDevice::SetGUID failed\r\n",
                      "CInit::SelectVideoCaptureDevice failed\r\n"},
                     false},
        StartFailure{"EnumDeviceSources",
                     Call::MFEnumDeviceSources,
                     1,
                     {"SelectVideoCaptureDevice::MFEnumDeviceSources failed\r\n",
                      "CInit::SelectVideoCaptureDevice failed\r\n"},
                     false},
        StartFailure{"SymbolicLink",
                     Call::GetAllocatedString,
                     1,
                     {"SelectVideoCaptureDevice::GetAllocatedString failed\r\n",
                      "CInit::SelectVideoCaptureDevice failed\r\n"},
                     false},
        StartFailure{"Activate",
                     Call::ActivateObject,
                     1,
                     {"SelectVideoCaptureDevice::ActivateObject failed\r\n",
                      "CInit::SelectVideoCaptureDevice failed\r\n"},
                     false},
        StartFailure{"ReaderAttributes",
                     Call::MFCreateAttributes,
                     2,
                     {"initCapture ++\n", "MFCreateAttributes Failed\n"},
                     true},
        StartFailure{"DisableConverters", Call::SetUINT32, 1, {"SetUINT32 Failed\n"}, true},
        StartFailure{"ReaderSourceType", Call::SetGUID, 2, {"CInit::SetGUID Failed\r\n"}, true},
        StartFailure{"AsyncCallback", Call::SetUnknown, 1, {"CInit::SetUnknown failed\r\n"}, true},
        StartFailure{"CreateReader",
                     Call::MFCreateSourceReaderFromMediaSource,
                     1,
                     {"CInit::MFCreateSourceReaderFromMediaSource failed\r\n"},
                     true},
        StartFailure{
            "FirstRequest", Call::ReadSample, 1, {"stream on is getting failed\r\n"}, true}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

TEST_F(EngineCapture, ReadBackFailureStillStreams) {
  describe(formatJson("UYVY", 320, 240));
  const DeviceInfo info = deviceInfoAt(0);
  DebugListener channel;
  platform::faults::arm(Call::GetCurrentMediaType, E_FAIL, 1);
  // Reading the format back is not needed for streaming, so its failure leaves a format of 0 in
  // the trace and CInit still succeeds.
  ASSERT_TRUE(camera_->CInit(info));
  FrameInfo frame = {};
  EXPECT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_TRUE(contains(channel.drain(), "getFormat success and format is 0\n\n"));
}

TEST_F(EngineCapture, SetFormatRestartsWithTheNewTypeOrStaysOpenIdle) {
  describe(formatJson("YUY2", 640, 480) + "," + formatJson("UYVY", 320, 240) + "," +
           formatJson("Y8", 320, 240));
  ASSERT_TRUE(open());
  int32_t width = 0;
  int32_t height = 0;
  wchar_t text[kFormatTextChars] = {};
  FrameInfo frame = {};

  // The restart is complete when the call returns: the next frame has the new size of 153600
  // bytes, and no 640 by 480 frame is left over.
  ASSERT_TRUE(camera_->setFormat(320, 240, L"UYVY"));
  ASSERT_TRUE(camera_->getFormat(&width, &height, text));
  EXPECT_EQ(std::wstring(text), L"UYVY");
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_EQ(frame.size, 320u * 240u * 2u);

  // A text the camera does not know keeps the subtype.
  ASSERT_TRUE(camera_->setFormat(320, 240, L"uyvy"));
  ASSERT_TRUE(camera_->getFormat(&width, &height, text));
  EXPECT_EQ(std::wstring(text), L"UYVY");

  ASSERT_TRUE(camera_->setFormat(320, 240, L"Y8"));
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  // Y8 takes one byte per pixel, so the same picture size now gives 76800 bytes, half of the UYVY
  // frame.
  EXPECT_EQ(frame.size, 320u * 240u);
  EXPECT_EQ(std::string(frame.pixelFormat, 3), std::string("Y8\0", 3));

  // A size the camera does not offer is refused; the camera stays open, idle.
  DebugListener channel;
  EXPECT_FALSE(camera_->setFormat(1280, 720, L"Y8"));
  EXPECT_TRUE(containsInOrder(
      channel.drain(),
      {"CSetCameraProperty::SetCurrentMediaType failed\r\n", "CInit::try_format failed\r\n"}));
  EXPECT_TRUE(camera_->isOpened());
  EXPECT_FALSE(camera_.engine.v4l_streamStarted.load());
  // The reader outlives the refusal, so the format can still be asked for while nothing streams.
  EXPECT_TRUE(camera_->getFormat(&width, &height, text));
}

TEST_F(EngineCapture, SetFormatOnAClosedCameraStoresTheSizeAndFails) {
  EXPECT_FALSE(camera_->setFormat(640, 480, L"UYVY"));
}

TEST_F(EngineCapture, ReadsTheCurrentFormatBackWithoutNamingOtherSubtypes) {
  describe(formatJson("YUY2", 640, 480, 30, 1));
  ASSERT_TRUE(open());
  DebugListener channel;
  int32_t width = 0;
  int32_t height = 0;
  // Filled in beforehand to tell "not written" from "written as empty": YUY2 gets no name here, so
  // the two letters must survive.
  wchar_t text[kFormatTextChars] = {L'x', L'x', 0};
  ASSERT_TRUE(camera_->getFormat(&width, &height, text));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(std::wstring(text), L"xx");
  // Compares the whole trace, so an extra message or a different order fails as well. The missing
  // name is reported here and does not make getFormat fail.
  EXPECT_EQ(channel.drain(),
            (std::vector<std::string>{"width is 640\r\nHeight is 480\r\n",
                                      "uNum is 30\r\n uDeno is 1\r\n", "PixFormat Not set\r\n"}));
  FrameInfo frame = {};
  // Five letters without a terminator, placed in the frame record for the same reason: a subtype
  // without a name must leave all of them in place.
  std::memcpy(frame.pixelFormat, "abcde", 5);
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_EQ(std::string(frame.pixelFormat, 5), "abcde");
}

TEST_F(EngineCapture, ListsEveryNativeFormatByIndex) {
  describe(formatJson("MJPG", 1920, 1080) + "," + formatJson("Y8", 320, 240, 15, 2) + "," +
           formatJson("Y16", 320, 240, 5, 0) + "," + formatJson("NV12", 640, 480) + "," +
           formatJson("UYVY", 640, 480));
  ASSERT_TRUE(open());
  SupportedFormat format;
  // Gives each byte a known value first, so that nothing passes by being zero from the start.
  std::memset(&format, 0x7F, sizeof format);

  ASSERT_EQ(camera_->getSupportedFormat(0, &format), 1);
  EXPECT_EQ(std::string(format.pixelFormat, 5), std::string("MJPG\0", 5));
  EXPECT_EQ(format.width, 1920);
  EXPECT_EQ(format.height, 1080);
  EXPECT_EQ(format.fps, 30);

  ASSERT_EQ(camera_->getSupportedFormat(1, &format), 1);
  EXPECT_EQ(std::string(format.pixelFormat, 3), std::string("Y8\0", 3));
  // The G is left from "MJPG", read into the same record for index 0. "Y8" and its terminator
  // overwrite three characters and stop there.
  EXPECT_EQ(format.pixelFormat[3], 'G');  // the rest of the field is not written
  // The rate 15/2 is 7.5 and the fraction is cut off, not rounded.
  EXPECT_EQ(format.fps, 7);

  ASSERT_EQ(camera_->getSupportedFormat(2, &format), 1);
  EXPECT_EQ(format.fps, 0);  // no denominator

  // NV12 is in the table: the listing goes on past it to the last type.
  ASSERT_EQ(camera_->getSupportedFormat(3, &format), 1);
  EXPECT_EQ(std::string(format.pixelFormat, 5), std::string("NV12\0", 5));
  ASSERT_EQ(camera_->getSupportedFormat(4, &format), 1);
  EXPECT_EQ(std::string(format.pixelFormat, 5), std::string("UYVY\0", 5));
  const SupportedFormat before = format;
  // The five formats have indexes 0 to 4, so index 5 is the first past the end. It returns 0 and
  // leaves the record as it was, which lets a caller list formats until the first 0.
  EXPECT_EQ(camera_->getSupportedFormat(5, &format), 0);
  EXPECT_EQ(std::memcmp(&before, &format, sizeof format), 0);
}

TEST_F(EngineCapture, FormatQueriesAfterCloseReportFailure) {
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  ASSERT_TRUE(camera_->CloseDevice());
  int32_t width = 0;
  int32_t height = 0;
  wchar_t text[kFormatTextChars] = {};
  SupportedFormat format = {};
  EXPECT_FALSE(camera_->getFormat(&width, &height, text));
  EXPECT_EQ(camera_->getSupportedFormat(0, &format), 0);
  // The close releases the reader, which is why both queries above have nothing left to ask.
  EXPECT_FALSE(camera_.engine.m_videoSourceReader);
}

TEST_F(EngineCapture, StopSequenceTracesAndFreesTheFrame) {
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  FrameInfo frame = {};
  ASSERT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  DebugListener channel;
  ASSERT_TRUE(camera_->CloseDevice());
  // The order is the contract: the stream is flushed and stopped first, then the source goes, then
  // the reader under its mutex, and the callback last. Releasing the reader earlier would take it
  // away from the flush.
  EXPECT_TRUE(containsInOrder(
      channel.drain(),
      {" Starting of CloseDevice \n", " deinitCapture v4l_streamStarted\n",
       "Before flushing ReadSample streaming OFF\r\n", "m_videoSourceReader is NOT NULL\r\n",
       "Flush succeded\r\n", "Stop succeded\r\n", " deinitCapture Stopping stream in sdk success\n",
       " deinitCapture readSampleBuffer\n", " deinitCapture mtx.unlock\n", " deinitCapture 1\n",
       " deinitCapture 2\n", " CloseDevices:: m_videoSource\n",
       " CloseDevices:: source_reader_mutex - lock\n", " CloseDevices:: m_videoSourceReader3 \n",
       " CloseDevices:: source_reader_mutex - unlock\n", " CloseDevices:: callback = NULL\n"}));
  EXPECT_FALSE(camera_->isOpened());
  // Accepts either failure code; what counts is that no frame comes from a closed camera.
  EXPECT_EQ(camera_->getframe(&frame) == Ok, false);
}

TEST_F(EngineCapture, CloseOfAClosedObjectReleasesNothing) {
  // The first round closes an object that was never opened, the second one that is already closed.
  // Both must succeed with the same trace.
  for (int round = 0; round < 2; ++round) {
    DebugListener channel;
    EXPECT_TRUE(camera_->CloseDevice());
    // Exact equality shows what is skipped: there is no flush, no stop and no message about the
    // source, since none of them exists.
    EXPECT_EQ(channel.drain(),
              (std::vector<std::string>{" Starting of CloseDevice \n", " deinitCapture 2\n",
                                        " CloseDevices:: source_reader_mutex - lock\n",
                                        " CloseDevices:: m_videoSourceReader3 \n",
                                        " CloseDevices:: source_reader_mutex - unlock\n",
                                        " CloseDevices:: callback = NULL\n"}));
  }
}

TEST_F(EngineCapture, FlushAndStopFailuresOnlyChooseMessages) {
  describe(formatJson("UYVY", 320, 240));
  ASSERT_TRUE(open());
  platform::faults::arm(Call::Flush, MF_E_NOTACCEPTING, 1);
  // S_FALSE passes the SUCCEEDED test, but the expected "stop Failed" shows that it is treated as
  // a failure here.
  platform::faults::arm(Call::MediaSourceStop, S_FALSE, 1);
  DebugListener channel;
  // Stopping goes on to its end and returns true despite both failures, so a device that refuses
  // to flush can still be shut down.
  EXPECT_TRUE(camera_->deinitCapture());
  EXPECT_TRUE(containsInOrder(channel.drain(),
                              {"Flush Failed\r\n", "Flush Failed error is MF_E_NOTACCEPTING\r\n",
                               "stop Failed\r\n", " deinitCapture 2\n"}));
  // deinitCapture ends the streaming alone; releasing the source is left to CloseDevice.
  EXPECT_TRUE(camera_->isOpened());
}

TEST_F(EngineCapture, CallbackModeCallsBackAndHandsOverWithoutWaiting) {
  describe(formatJson("UYVY", 320, 240));
  // Atomic because the callback counts while this thread reads the value in the loop below.
  std::atomic<int> calls{0};
  // Registered before the open, so the first frame can already call back. The lambda refers to a
  // local variable, so the camera must drop it before this test returns; the close below does
  // that.
  camera_->registerFrameCallback([&calls](int32_t value) {
    if (value == 1) ++calls;
  });
  ASSERT_TRUE(open());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The ten-second limit turns a callback that never comes into a failed assertion instead of a
  // hang.
  while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(calls.load(), 0);
  FrameInfo frame = {};
  EXPECT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_EQ(frame.size, 320u * 240u * 2u);
  ASSERT_TRUE(camera_->CloseDevice());
  // The close forgot the callback: the camera opened again hands frames to
  // getframe's wait and calls nobody.
  const int callsAtClose = calls.load();
  ASSERT_TRUE(open());
  EXPECT_EQ(nextFrame(*camera_.devices, &frame), Ok);
  EXPECT_EQ(calls.load(), callsAtClose);
  ASSERT_TRUE(camera_->CloseDevice());
}

TEST_F(EngineCapture, FpsStaysUntilAWindowOfOneSecondCloses) {
  // Nothing is streamed and the two calls come right after each other, far less than a second
  // apart, so no window closes and the initial 0 stays.
  EXPECT_EQ(camera_->getFps(), 0);
  EXPECT_EQ(camera_->getFps(), 0);
}

}  // namespace
}  // namespace lumora::test
