// The asynchronous source reader: deliveries, drain, flush, failures, sample
// faults, media types and the worker's lifetime.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/format_choice.h"
#include "platform/media/reader_worker.h"
#include "platform_test_support.h"

namespace lumora::test {
namespace {

using platform::faults::SampleFault;

// Each test queues frames on the fake camera, asks for them with request() and waits on the
// callback, which the reader calls from a worker thread. A wait that runs out of time returns what
// has arrived so far, so the tests check the number of deliveries before they index into them.
// Releasing the reader joins the worker; after that the recorded deliveries and the lease count
// can no longer change, which is why many tests reset the reader before their last checks.
class ReaderTest : public OpenCameraTest {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use source and reader
  // without checking them for null.
  void SetUp() override {
    source = openSource();
    ASSERT_TRUE(source);
    reader = openReader(source.get(), callback.get());
    ASSERT_TRUE(reader);
  }

  // Members are destroyed in reverse order: the reader goes first and ends its worker while the
  // source and the callback are still referenced here.
  ComPtr<RecordingCallback> callback = platform::makeCom<RecordingCallback>();
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFSourceReader> reader;
};

TEST_F(ReaderTest, EachRequestGetsOneSampleThatLendsTheDeviceBytes) {
  camera->pushFrame({1, 2, 3}, 111);
  camera->pushFrame({4, 5, 6, 7}, 222);
  camera->pushFrame({8}, 333);
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);

  // This returns as soon as two deliveries are in, so it can't show that a third one never comes;
  // the count after the reset does that.
  auto deliveries = callback->waitDeliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].status, S_OK);
  EXPECT_EQ(deliveries[0].timestamp, 111);
  EXPECT_EQ(deliveries[0].length, 3u);
  EXPECT_EQ(deliveries[1].timestamp, 222);
  EXPECT_EQ(deliveries[1].length, 4u);
  EXPECT_TRUE(camera->streaming()) << "the first request starts the stream";
  // Two requests, two deliveries: the third frame stays queued.
  reader.reset();
  // The worker has been joined, so this number is final. A worker that served frames without a
  // request would have delivered 333 as well.
  EXPECT_EQ(callback->deliveries().size(), 2u);
  EXPECT_EQ(camera->leasesOut(), 0) << "every lease went back once its sample was released";
}

// The bytes belong to the camera for as long as a sample lends them, so a sample kept by the
// callback must keep its lease out even after the reader is gone.
TEST_F(ReaderTest, KeptSampleHoldsItsLeaseUntilReleased) {
  callback->keepSamples = true;
  camera->pushFrame({9, 9, 9});
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(1);
  ASSERT_EQ(deliveries.size(), 1u);
  ASSERT_NE(deliveries[0].data, nullptr);
  // The callback unlocked this buffer before it returned. The address can still be read because
  // the kept sample holds the buffer.
  EXPECT_EQ(deliveries[0].data[0], 9);
  reader.reset();  // the worker's own reference is gone with it
  EXPECT_EQ(camera->leasesOut(), 1);
  callback->takeKeptSamples();  // dropped at once
  EXPECT_EQ(camera->leasesOut(), 0);
}

// The worker fills a sample anew only when nobody else holds it: one the
// callback kept still shows its own frame while later frames come and go.
TEST_F(ReaderTest, KeptSampleIsNeverRefilledByLaterFrames) {
  callback->keepSamples = true;
  camera->pushFrame({1, 1, 1});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
  // The worker is idle until the next request, so the switch is safe here.
  callback->keepSamples = false;
  // The lengths differ from frame to frame (3, 2, 1), so a delivery that showed another frame's
  // buffer would be noticed by its length alone.
  camera->pushFrame({2, 2});
  camera->pushFrame({3});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(3);
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[1].length, 2u);
  EXPECT_EQ(deliveries[2].length, 1u);
  reader.reset();  // joins the worker: every sample it built is back or kept
  EXPECT_EQ(camera->leasesOut(), 1) << "only the kept sample still holds its frame";

  // Taking the samples moves them out of the callback, so this vector now holds the last
  // references to them.
  std::vector<ComPtr<IMFSample>> kept = callback->takeKeptSamples();
  ASSERT_EQ(kept.size(), 1u);
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(kept[0]->GetBufferByIndex(0, buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  // The kept sample must still hold the first frame. Had the worker refilled it, the bytes would
  // be {2, 2} or {3}.
  EXPECT_EQ(std::vector<BYTE>(data, data + length), (std::vector<BYTE>{1, 1, 1}));
  buffer->Unlock();
  // The buffer is a reference of its own, so it is dropped along with the sample before the lease
  // count is read.
  buffer.reset();
  kept.clear();
  EXPECT_EQ(camera->leasesOut(), 0);
}

// Requests are answered in the order they were made: the queued frame goes to the first, and the
// drain is answered only after it.
TEST_F(ReaderTest, DrainIsAnsweredWithEndOfStreamAfterEarlierRequests) {
  camera->pushFrame({1});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get(), MF_SOURCE_READER_CONTROLF_DRAIN), S_OK);
  auto deliveries = callback->waitDeliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_TRUE(deliveries[0].hasSample);
  EXPECT_EQ(deliveries[1].status, S_OK);
  // The end of the stream is reported with a success status and no sample, so a callback has to
  // look at the flags to tell it from a frame.
  EXPECT_EQ(deliveries[1].flags, MF_SOURCE_READERF_ENDOFSTREAM);
  EXPECT_FALSE(deliveries[1].hasSample);
}

TEST_F(ReaderTest, FlushDropsOutstandingRequestsAndCallsOnFlushOnce) {
  // No frames: both requests stay outstanding until flushed.
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);
  EXPECT_EQ(reader->Flush(MF_SOURCE_READER_ALL_STREAMS), S_OK);
  // Waiting for OnFlush before pushing a frame matters: until the flush is done, the frame could
  // still go to one of the two old requests.
  EXPECT_EQ(callback->waitFlushes(1), std::vector<DWORD>{MF_SOURCE_READER_ALL_STREAMS});

  // A frame arriving now finds no request; a new request gets it.
  camera->pushFrame({5, 5});
  // This is the third request but has to produce the first delivery, because the two flushed ones
  // are gone.
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].length, 2u);
  reader.reset();
  EXPECT_EQ(callback->deliveries().size(), 1u) << "the flushed requests were never answered";
  // One flush is already recorded, so this wait returns at once with the whole list. A second
  // OnFlush call, for example one for each dropped request, would make the size 2.
  EXPECT_EQ(callback->waitFlushes(1).size(), 1u);
}

TEST_F(ReaderTest, ReleaseWithRequestsOutstandingEndsTheWorker) {
  // The reader from SetUp holds references too. It is released first so that the counts taken next
  // are those without any reader.
  reader.reset();
  const ULONG callbackRefs = fake::refCount(callback.get());
  const ULONG sourceRefs = fake::refCount(source.get());
  reader = openReader(source.get(), callback.get());
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);
  reader.reset();  // joins the worker, which was waiting for a frame
  // Equal counts show that the reader and its worker gave back every reference they took, though
  // both requests were still waiting for a frame.
  EXPECT_EQ(fake::refCount(callback.get()), callbackRefs);
  EXPECT_EQ(fake::refCount(source.get()), sourceRefs);
  EXPECT_TRUE(callback->deliveries().empty());
}

TEST_F(ReaderTest, ReleasedFromItsOwnCallbackWithoutDeadlock) {
  // Detaching hands the only reference to the raw pointer. The Release in the hook is then the
  // last one, and the fixture does not release the reader a second time.
  IMFSourceReader* raw = reader.detach();
  // The hook runs inside OnReadSample, on the worker's own thread. A release that joined the
  // worker from there would wait for itself forever.
  callback->onSample = [raw] { raw->Release(); };
  camera->pushFrame({1});
  ASSERT_EQ(request(raw), S_OK);
  ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
  // The detached worker frees the reader's state; the callback's reference
  // goes with it.
  for (auto end = std::chrono::steady_clock::now() + kDeadline;
       fake::refCount(callback.get()) != 1 && std::chrono::steady_clock::now() < end;) {
    // The callback wakes waiting threads before it runs the hook, so the delivery can be seen
    // before the reader is released. Nothing signals the end of the worker, so the reference count
    // is polled up to the deadline.
    std::this_thread::yield();
  }
  // The one reference left is the fixture's own.
  EXPECT_EQ(fake::refCount(callback.get()), 1u);
}

TEST_F(ReaderTest, DeviceFailureEndsTheReaderWithoutSpinning) {
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);
  // The failure arrives while both requests are waiting. Each of them has to be answered with the
  // device's error, not just the first.
  camera->failWaits(MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  auto deliveries = callback->waitDeliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  for (const Delivery& d : deliveries) {
    EXPECT_EQ(d.status, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
    EXPECT_EQ(d.flags, MF_SOURCE_READERF_ERROR);
    EXPECT_FALSE(d.hasSample);
  }
  // Once the reader has failed, a request is refused by the return value of ReadSample instead of
  // being accepted and answered through the callback.
  EXPECT_EQ(request(reader.get()), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
}

// A failure that belongs to one frame uses up one request and no more. Unlike a failed wait on the
// device, it leaves the reader working, so the second request gets the next frame.
TEST_F(ReaderTest, FrameStatusFailureIsDeliveredAndTheStreamGoesOn) {
  camera->pushFrameStatus(E_ACCESSDENIED);
  camera->pushFrame({7});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].status, E_ACCESSDENIED);
  EXPECT_FALSE(deliveries[0].hasSample);
  EXPECT_EQ(deliveries[1].status, S_OK);
  EXPECT_TRUE(deliveries[1].hasSample);
}

// No frame is queued, so the request is still open when the source shuts down, and the callback
// must hear of it or its owner would wait for good.
TEST_F(ReaderTest, ShutdownOfTheSourceFailsOutstandingRequests) {
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(source->Shutdown(), S_OK);
  auto deliveries = callback->waitDeliveries(1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].status, MF_E_SHUTDOWN);
  ComPtr<IMFMediaType> type;
  // Shutting down the source also ends the calls on a reader that is still referenced.
  EXPECT_EQ(reader->GetCurrentMediaType(0, type.put()), MF_E_SHUTDOWN);
}

struct SampleFaultCase {
  SampleFault fault;
  HRESULT status;
  bool hasSample;
  DWORD length;  // of the second frame as delivered
};

// The fault's value is the index into the names, so they must stand in the order of the
// enumerators. A new fault needs a new name here, or the read runs past the array.
std::string sampleFaultName(const ::testing::TestParamInfo<SampleFaultCase>& info) {
  constexpr const char* kNames[] = {"None", "FailureStatus", "NullSample", "EmptySample",
                                    "LongerSample"};
  return kNames[static_cast<int>(info.param.fault)];
}

// ReaderTest takes no parameter, so the parameter interface is added beside it and the fixture's
// setup is shared.
class SampleFaultTest : public ReaderTest, public ::testing::WithParamInterface<SampleFaultCase> {};

TEST_P(SampleFaultTest, SecondSampleArrivesDamaged) {
  const SampleFaultCase& c = GetParam();
  camera->pushFrame(std::vector<uint8_t>(100, 1));
  camera->pushFrame(std::vector<uint8_t>(100, 2));
  ASSERT_EQ(request(reader.get()), S_OK);
  // The first sample must be through before the fault is armed, or the fault could strike that one
  // instead of the second.
  ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
  platform::faults::armSample(c.fault);
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(2);
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].status, c.status);
  EXPECT_EQ(deliveries[1].hasSample, c.hasSample);
  // Without a sample the recorded length stays at its default of 0, which is what the cases with
  // hasSample false expect.
  EXPECT_EQ(deliveries[1].length, c.length);
  // The worker is joined before the leases are counted, so a damaged sample must not have cost the
  // camera a lease either.
  reader.reset();
  EXPECT_EQ(camera->leasesOut(), 0);
}

// A success status does not promise a sample, nor does a sample promise bytes: NullSample and
// EmptySample both arrive with S_OK. LongerSample reports the frame's 100 bytes plus the worker's
// extra ones.
INSTANTIATE_TEST_SUITE_P(
    Faults, SampleFaultTest,
    ::testing::Values(SampleFaultCase{SampleFault::None, S_OK, true, 100},
                      SampleFaultCase{SampleFault::FailureStatus, E_FAIL, false, 0},
                      SampleFaultCase{SampleFault::NullSample, S_OK, false, 0},
                      SampleFaultCase{SampleFault::EmptySample, S_OK, true, 0},
                      SampleFaultCase{SampleFault::LongerSample, S_OK, true,
                                      100 + platform::ReaderWorker::kLongerSampleExtraBytes}),
    sampleFaultName);

// A length that is too large must be backed by readable memory, so that code under test which
// trusts it reads wrong bytes rather than outside the buffer.
TEST_F(ReaderTest, LongerSampleCarriesRealBytes) {
  callback->keepSamples = true;
  camera->pushFrame(std::vector<uint8_t>(10, 0xAB));
  platform::faults::armSample(SampleFault::LongerSample);
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(1);
  ASSERT_EQ(deliveries.size(), 1u);
  const Delivery& d = deliveries[0];
  // This stops the test on a wrong length, before the length is used as an index below.
  ASSERT_EQ(d.length, 10 + platform::ReaderWorker::kLongerSampleExtraBytes);
  EXPECT_EQ(d.data[0], 0xAB);
  EXPECT_EQ(d.data[9], 0xAB);
  // The last added byte holds its own index cut to eight bits; at index 300, for instance, that
  // would be 300 - 256 = 44.
  EXPECT_EQ(d.data[d.length - 1], static_cast<BYTE>(d.length - 1));
  EXPECT_EQ(camera->leasesOut(), 0) << "the damaged sample owns its bytes";
}

// A capture time rides on the sample as the device's timestamp, and only on
// the sample of its own frame: the worker fills one sample again and again.
// Reading it spends no fault armed for the engine's reads of media types.
TEST_F(ReaderTest, EachSampleCarriesItsOwnFramesCaptureTime) {
  using std::chrono::microseconds;
  // The fault is armed before any frame is pushed. Had reading a capture time used it up, that
  // delivery would show no stamp and the checks at the end would fail.
  platform::faults::arm(platform::faults::Call::GetUINT64, E_FAIL, 0);
  const std::chrono::steady_clock::time_point first(microseconds(5'000'123));
  const std::chrono::steady_clock::time_point third(microseconds(5'033'456));
  camera->pushCapturedFrame({1, 1}, first);
  // This frame has no capture time and stands between two that do, so a stamp left over on a
  // reused sample would show up here.
  camera->pushFrame({2, 2});
  camera->pushCapturedFrame({3, 3}, third);
  // Only two requests are made, so the third frame stays queued until the sample fault is armed
  // for it.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(callback->waitDeliveries(2).size(), 2u);
  // The damaged form of a sample keeps the frame's time.
  platform::faults::armSample(SampleFault::LongerSample);
  ASSERT_EQ(request(reader.get()), S_OK);
  auto deliveries = callback->waitDeliveries(3);
  ASSERT_EQ(deliveries.size(), 3u);
  // The stamp counts in units of 100 nanoseconds, ten to the microsecond: 5,000,123 microseconds
  // become 50,001,230.
  EXPECT_EQ(deliveries[0].deviceTimestamp, std::optional<UINT64>(50'001'230));
  EXPECT_EQ(deliveries[1].deviceTimestamp, std::nullopt) << "no stamp of the frame before";
  EXPECT_EQ(deliveries[2].deviceTimestamp, std::optional<UINT64>(50'334'560));
}

TEST_F(ReaderTest, RefusesSynchronousFormsAndOtherStreams) {
  DWORD flags = 0;
  // An asynchronous reader reports flags, time and sample through the callback, so passing even
  // one of the output pointers is an error.
  EXPECT_EQ(reader->ReadSample(0, 0, nullptr, &flags, nullptr, nullptr), E_INVALIDARG);
  // The output pointers are all null here, so the stream number is the only thing to refuse.
  EXPECT_EQ(reader->ReadSample(1, 0, nullptr, nullptr, nullptr, nullptr), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(reader->Flush(1), MF_E_INVALIDSTREAMNUMBER);
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(reader->GetNativeMediaType(1, 0, type.put()), MF_E_INVALIDSTREAMNUMBER);
}

TEST_F(ReaderTest, NewReaderSupersedesTheOldOne) {
  auto other = platform::makeCom<RecordingCallback>();
  ComPtr<IMFSourceReader> newer = openReader(source.get(), other.get());
  // The old reader asks first, so it would take this single frame if it were still being served.
  camera->pushFrame({1});
  EXPECT_EQ(request(reader.get()), S_OK);  // accepted, then dropped unserved
  ASSERT_EQ(request(newer.get()), S_OK);
  ASSERT_EQ(other->waitDeliveries(1).size(), 1u);
  // Joining the old worker makes the empty list final; before that, a late delivery could have
  // been missed.
  reader.reset();
  EXPECT_TRUE(callback->deliveries().empty());
}

// Media types.

UINT64 attribute64(IMFMediaType* type, REFGUID key) {
  // The helpers return a value, so they can't use the ASSERT macros, which need a void function.
  // After a failed read they return the zero set here.
  UINT64 value = 0;
  EXPECT_EQ(type->GetUINT64(key, &value), S_OK);
  return value;
}

GUID subtypeOf(IMFMediaType* type) {
  GUID value{};
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &value), S_OK);
  return value;
}

ComPtr<IMFMediaType> typeOf(GUID subtype, UINT64 size, std::optional<UINT64> rate) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT64(MF_MT_FRAME_SIZE, size);
  // With no rate given the attribute is left out altogether, which asks for something other than a
  // rate of zero.
  if (rate) type->SetUINT64(MF_MT_FRAME_RATE, *rate);
  return type;
}

// Media types pack two numbers into one attribute: width over height, or numerator over
// denominator. 640 by 480 becomes 0x00000280000001E0. The cast comes first because shifting a
// 32-bit value by 32 is undefined.
constexpr UINT64 pair64(uint32_t high, uint32_t low) {
  return (static_cast<UINT64>(high) << 32) | low;
}

TEST_F(ReaderTest, NativeTypesListTheDeviceFormatsInOrder) {
  for (DWORD i = 0; i < camera->natives.size(); ++i) {
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetNativeMediaType(0, i, type.put()), S_OK);
    const auto& native = camera->natives[i];
    EXPECT_EQ(subtypeOf(type.get()), MFVideoFormatFromFourCC(native.fourcc));
    EXPECT_EQ(attribute64(type.get(), MF_MT_FRAME_SIZE), pair64(native.width, native.height));
    EXPECT_EQ(attribute64(type.get(), MF_MT_FRAME_RATE),
              pair64(native.rateNumerator, native.rateDenominator));
  }
  // The index equal to the number of formats is the first one past the end. A caller lists the
  // types by counting up until it gets this error.
  ComPtr<IMFMediaType> past;
  EXPECT_EQ(reader->GetNativeMediaType(0, static_cast<DWORD>(camera->natives.size()), past.put()),
            MF_E_NO_MORE_TYPES);
  EXPECT_FALSE(past);
}

struct SetTypeCase {
  const char* name;
  uint32_t fourcc;
  UINT64 size;
  std::optional<UINT64> rate;
  HRESULT result;
  // Refused cases put 0 here, which the test does not look at.
  size_t chosenNative;  // when result is S_OK
};

class SetTypeTest : public ReaderTest, public ::testing::WithParamInterface<SetTypeCase> {};

TEST_P(SetTypeTest, ChoosesTheMatchingNativeType) {
  const SetTypeCase& c = GetParam();
  // Current rate 15/1 first, so that a request without a rate must keep it.
  ASSERT_EQ(reader->SetCurrentMediaType(
                0, nullptr,
                typeOf(MFVideoFormatFromFourCC(fake::kFourCC_YUY2), pair64(640, 480), pair64(15, 1))
                    .get()),
            S_OK);
  // Remembered so that a refused type can be shown to leave the camera's format as it was.
  const platform::VideoFormat before = camera->current();
  EXPECT_EQ(reader->SetCurrentMediaType(
                0, nullptr, typeOf(MFVideoFormatFromFourCC(c.fourcc), c.size, c.rate).get()),
            c.result);
  if (c.result == S_OK) {
    EXPECT_EQ(camera->current(), camera->natives[c.chosenNative]);
  } else {
    EXPECT_EQ(camera->current(), before);
  }
}

// KeepsCurrentRate expects native 1 although native 0 has the same subtype and size, because the
// camera runs at 15/1 when it asks. EqualFraction shows that rates are compared by value: 60/2
// finds 30/1. A rate that is named but not offered is refused, not rounded to the nearest.
INSTANTIATE_TEST_SUITE_P(
    Types, SetTypeTest,
    ::testing::Values(
        SetTypeCase{"KeepsCurrentRate", fake::kFourCC_YUY2, pair64(640, 480), std::nullopt, S_OK,
                    1},
        SetTypeCase{"NamedRate", fake::kFourCC_YUY2, pair64(640, 480), pair64(30, 1), S_OK, 0},
        SetTypeCase{"EqualFraction", fake::kFourCC_YUY2, pair64(640, 480), pair64(60, 2), S_OK, 0},
        SetTypeCase{"FirstWhenRateUnknown", fake::kFourCC_UYVY, pair64(320, 240), std::nullopt,
                    S_OK, 2},
        SetTypeCase{"RateNotOffered", fake::kFourCC_YUY2, pair64(640, 480), pair64(25, 1),
                    MF_E_INVALIDMEDIATYPE, 0},
        SetTypeCase{"SizeNotOffered", fake::kFourCC_YUY2, pair64(1280, 720), std::nullopt,
                    MF_E_INVALIDMEDIATYPE, 0},
        SetTypeCase{"SubtypeNotOffered", 0x47504A4D, pair64(640, 480), std::nullopt,
                    MF_E_INVALIDMEDIATYPE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver that lists no rate for a size offers it at an unknown rate, while
// the camera reports the rate it runs at: asking for that mode again (as the
// engine does to go back after a refused choice) finds the type.
TEST(FormatChoice, ANamedRateFallsBackToATypeOfUnknownRate) {
  // The UYVY type of unknown rate, 0/0, is listed before the one at 15/1, so taking the first
  // possible match would give the wrong answer to the first request.
  const std::vector<platform::VideoFormat> natives = {{fake::kFourCC_YUY2, 640, 480, 30, 1},
                                                      {fake::kFourCC_UYVY, 640, 480, 0, 0},
                                                      {fake::kFourCC_UYVY, 640, 480, 15, 1}};
  platform::FormatRequest request;
  request.fourcc = fake::kFourCC_UYVY;
  request.width = 640;
  request.height = 480;
  platform::VideoFormat chosen;
  request.rate = std::make_pair(15u, 1u);
  ASSERT_EQ(platform::chooseNativeFormat(natives, request, std::nullopt, &chosen), S_OK);
  EXPECT_EQ(chosen, natives[2]);  // an exact rate comes first
  // No UYVY type runs at 25/1, so the choice falls back to the one whose rate is unknown.
  request.rate = std::make_pair(25u, 1u);
  ASSERT_EQ(platform::chooseNativeFormat(natives, request, std::nullopt, &chosen), S_OK);
  EXPECT_EQ(chosen, natives[1]);
  // The request still names 25/1. YUY2 is listed only at 30/1, a known rate that differs, so there
  // is nothing to fall back to.
  request.fourcc = fake::kFourCC_YUY2;
  EXPECT_EQ(platform::chooseNativeFormat(natives, request, std::nullopt, &chosen),
            MF_E_INVALIDMEDIATYPE);
}

// The subtype is one the camera offers, but a size is never filled in from the current format the
// way a missing rate is.
TEST_F(ReaderTest, TypeWithoutSizeIsRefused) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormatFromFourCC(fake::kFourCC_UYVY));
  EXPECT_EQ(reader->SetCurrentMediaType(0, nullptr, type.get()), MF_E_INVALIDMEDIATYPE);
}

TEST_F(ReaderTest, TypeChangeWhileStreamingRestartsOnTheNextRequest) {
  camera->pushFrame({1});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
  ASSERT_TRUE(camera->streaming());

  ASSERT_EQ(reader->SetCurrentMediaType(
                0, nullptr,
                typeOf(MFVideoFormatFromFourCC(fake::kFourCC_UYVY), pair64(320, 240), std::nullopt)
                    .get()),
            S_OK);
  // The change stops the stream at once but does not start it again; that is left to the next
  // request.
  EXPECT_FALSE(camera->streaming());
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, current.put()), S_OK);
  EXPECT_EQ(subtypeOf(current.get()), MFVideoFormatFromFourCC(fake::kFourCC_UYVY));

  camera->pushFrame({2});
  ASSERT_EQ(request(reader.get()), S_OK);
  ASSERT_EQ(callback->waitDeliveries(2).size(), 2u);
  // One start came from the first request and one from the request after the change, so setting
  // the type did not start the stream by itself.
  EXPECT_EQ(camera->starts(), 2);
}

}  // namespace
}  // namespace lumora::test
