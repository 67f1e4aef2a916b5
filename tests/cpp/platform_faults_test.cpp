// Fault injection: every stand-in call fails when armed, on the n-th call or
// on every call, and only then.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/media/media_source.h"
#include "platform_test_support.h"

namespace lumora::test {
namespace {

using platform::faults::Call;

// A result no stand-in call returns by itself.
constexpr HRESULT kInjected = MakeHresult(0x8BAD0001u);
// SetUp stores a UINT64 under this key, which gives the GetUINT64 invocation something to find;
// the setter invocations write to the same key.
const GUID kKey = StandInGuid(0x7e570000, 2);

// One of every object whose calls can fail, all working before a fault is armed.
class FaultTest : public OpenCameraTest {
 protected:
  // Builds the objects in the order they depend on each other: attributes, activate, source,
  // reader, sample, buffer, then the separate chain from device enumerator to property bag. It
  // runs before the test arms its fault, so none of these calls uses the fault up, and a failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
    // Device enumeration needs to be told which kind of source to list; without this attribute
    // MFEnumDeviceSources has nothing to select by.
    ASSERT_EQ(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                  MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID),
              S_OK);
    ASSERT_EQ(attributes->SetUINT64(kKey, 7), S_OK);
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    ASSERT_EQ(MFEnumDeviceSources(attributes.get(), &activates, &count), S_OK);
    // Exactly one device is required: element 0 must exist, and further activates would be left
    // unreleased by the lines below.
    ASSERT_EQ(count, 1u);
    // The array's reference passes to the smart pointer, so only the array's own memory is left to
    // free.
    activate = ComPtr<IMFActivate>::adopt(activates[0]);
    CoTaskMemFree(activates);
    ASSERT_EQ(activate->ActivateObject(IID_IMFMediaSourceEx, source.putVoid()), S_OK);
    ASSERT_EQ(source->QueryInterface(IID_IAMVideoProcAmp, procAmp.putVoid()), S_OK);

    // Set before the read is requested, so that the delivered sample is there for
    // takeKeptSamples().
    callback->keepSamples = true;
    reader = openReader(source.get(), callback.get());
    camera->pushFrame({1, 2, 3});
    ASSERT_EQ(request(reader.get()), S_OK);
    // Delivery goes through the callback, so the sample can be taken only after this wait.
    ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
    auto kept = callback->takeKeptSamples();
    ASSERT_EQ(kept.size(), 1u);
    sample = kept[0];
    ASSERT_EQ(sample->GetBufferByIndex(0, buffer.put()), S_OK);

    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devEnum.putVoid()),
              S_OK);
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0),
              S_OK);
    ASSERT_EQ(monikers->Next(1, moniker.put(), nullptr), S_OK);
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
  }

 public:
  // Public because the lambdas in invocations() are not members and reach these through a
  // FaultTest reference. Members are destroyed in reverse order, so the reader is released before
  // the callback and the source it was opened with.
  ComPtr<IMFAttributes> attributes;
  ComPtr<IMFActivate> activate;
  ComPtr<IMFMediaSource> source;
  ComPtr<IAMVideoProcAmp> procAmp;
  ComPtr<RecordingCallback> callback = platform::makeCom<RecordingCallback>();
  ComPtr<IMFSourceReader> reader;
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<ICreateDevEnum> devEnum;
  ComPtr<IEnumMoniker> monikers;
  ComPtr<IMoniker> moniker;
  ComPtr<IPropertyBag> bag;
};

// Makes the call a fault is armed for; its result as an HRESULT.
using Invoke = std::function<HRESULT(FaultTest&)>;

// Maps each Call to a lambda that makes it on the fixture's objects. The test runs a lambda twice,
// first with the fault armed and then without, so it must return the failure unchanged, clean up
// on both paths and leave the fixture fit for the second run. Helper calls of another kind do not
// use the fault up, because faults are counted per Call. The table is built once, on first use,
// and keeps no fixture state: that arrives as the argument.
const std::map<Call, Invoke>& invocations() {
  static const std::map<Call, Invoke> table = {
      {Call::CoInitializeEx,
       [](FaultTest&) {
         const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
         // Each successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize; a
         // failed one must not get any.
         if (SUCCEEDED(hr)) CoUninitialize();
         return hr;
       }},
      {Call::CoCreateInstance,
       [](FaultTest&) {
         ComPtr<ICreateDevEnum> e;
         return CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ICreateDevEnum, e.putVoid());
       }},
      {Call::CreateClassEnumerator,
       [](FaultTest& t) {
         ComPtr<IEnumMoniker> e;
         return t.devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.put(), 0);
       }},
      {Call::EnumMonikerNext,
       [](FaultTest& t) {
         ComPtr<IMoniker> m;
         // SetUp and the previous run have moved the enumerator on; Reset puts it back at the
         // first moniker.
         t.monikers->Reset();
         return t.monikers->Next(1, m.put(), nullptr);
       }},
      {Call::BindToStorage,
       [](FaultTest& t) {
         ComPtr<IPropertyBag> b;
         return t.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, b.putVoid());
       }},
      {Call::PropertyBagRead,
       [](FaultTest& t) {
         VARIANT v;
         // Read may fail without writing the variant, and VariantClear must not be given an
         // uninitialised one.
         VariantInit(&v);
         const HRESULT hr = t.bag->Read(L"DevicePath", &v, nullptr);
         VariantClear(&v);
         return hr;
       }},
      {Call::MFCreateAttributes,
       [](FaultTest&) {
         ComPtr<IMFAttributes> a;
         return MFCreateAttributes(a.put(), 1);
       }},
      {Call::SetGUID, [](FaultTest& t) { return t.attributes->SetGUID(kKey, MFMediaType_Video); }},
      {Call::SetUINT32, [](FaultTest& t) { return t.attributes->SetUINT32(kKey, 1); }},
      {Call::SetUINT64, [](FaultTest& t) { return t.attributes->SetUINT64(kKey, 7); }},
      {Call::SetUnknown,
       [](FaultTest& t) { return t.attributes->SetUnknown(kKey, t.callback.get()); }},
      {Call::GetUINT64,
       [](FaultTest& t) {
         UINT64 v = 0;
         return t.attributes->GetUINT64(kKey, &v);
       }},
      {Call::GetGUID,
       [](FaultTest& t) {
         GUID v{};
         return t.attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &v);
       }},
      {Call::GetAllocatedString,
       [](FaultTest& t) {
         // Starts null so that the free below does nothing when the call fails without writing it.
         LPWSTR link = nullptr;
         const HRESULT hr = t.activate->GetAllocatedString(
             MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link, nullptr);
         CoTaskMemFree(link);
         return hr;
       }},
      {Call::MFEnumDeviceSources,
       [](FaultTest& t) {
         IMFActivate** activates = nullptr;
         // With a zero count and a null array, a call that fails before writing them leaves
         // nothing to release and a free that does nothing. On success every activate is released
         // here, since no smart pointer adopts it.
         UINT32 count = 0;
         const HRESULT hr = MFEnumDeviceSources(t.attributes.get(), &activates, &count);
         for (UINT32 i = 0; i < count; ++i) activates[i]->Release();
         CoTaskMemFree(activates);
         return hr;
       }},
      {Call::ActivateObject,
       [](FaultTest& t) {
         ComPtr<IMFMediaSource> s;
         return t.activate->ActivateObject(IID_IMFMediaSourceEx, s.putVoid());
       }},
      {Call::MFCreateMediaType,
       [](FaultTest&) {
         ComPtr<IMFMediaType> m;
         return MFCreateMediaType(m.put());
       }},
      {Call::MFCreateSourceReaderFromMediaSource,
       [](FaultTest& t) {
         ComPtr<IMFSourceReader> r;
         return MFCreateSourceReaderFromMediaSource(t.source.get(), nullptr, r.put());
       }},
      {Call::ReadSample, [](FaultTest& t) { return FaultTest::request(t.reader.get()); }},
      {Call::Flush, [](FaultTest& t) { return t.reader->Flush(MF_SOURCE_READER_ALL_STREAMS); }},
      {Call::GetCurrentMediaType,
       [](FaultTest& t) {
         ComPtr<IMFMediaType> m;
         return t.reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, m.put());
       }},
      {Call::GetNativeMediaType,
       [](FaultTest& t) {
         ComPtr<IMFMediaType> m;
         return t.reader->GetNativeMediaType(0, 0, m.put());
       }},
      {Call::SetCurrentMediaType,
       [](FaultTest& t) {
         ComPtr<IMFMediaType> m;
         // Fetches a type the reader is known to offer. This is a different Call, so it succeeds
         // even while the SetCurrentMediaType fault is armed.
         EXPECT_EQ(t.reader->GetNativeMediaType(0, 0, m.put()), S_OK);
         return t.reader->SetCurrentMediaType(0, nullptr, m.get());
       }},
      {Call::MediaSourceStop, [](FaultTest& t) { return t.source->Stop(); }},
      {Call::MediaSourceShutdown, [](FaultTest& t) { return t.source->Shutdown(); }},
      {Call::StartStreaming,
       [](FaultTest& t) {
         // From a stopped source, so that the start is asked for.
         t.source->Stop();
         uint64_t run = 0;
         return platform::standInSourceOf(t.source.get())->ensureStreaming(&run);
       }},
      {Call::GetBufferByIndex,
       [](FaultTest& t) {
         ComPtr<IMFMediaBuffer> b;
         return t.sample->GetBufferByIndex(0, b.put());
       }},
      {Call::BufferLock,
       [](FaultTest& t) {
         BYTE* data = nullptr;
         const HRESULT hr = t.buffer->Lock(&data, nullptr, nullptr);
         // Unlock only pairs with a Lock that succeeded.
         if (SUCCEEDED(hr)) t.buffer->Unlock();
         return hr;
       }},
      {Call::CreateEventW,
       [](FaultTest&) {
         HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         // A handle carries no HRESULT, so null is translated into the value the test compares
         // with. The code the fault was armed with is therefore not checked for this call.
         if (h == nullptr) return kInjected;  // a null handle is this call's failure
         CloseHandle(h);
         return S_OK;
       }},
      {Call::QueryInterface,
       [](FaultTest& t) {
         ComPtr<IAMCameraControl> c;
         return t.source->QueryInterface(IID_IAMCameraControl, c.putVoid());
       }},
      {Call::ControlGet,
       [](FaultTest& t) {
         long value = 0, flags = 0;
         return t.procAmp->Get(VideoProcAmp_Brightness, &value, &flags);
       }},
      {Call::ControlGetRange,
       [](FaultTest& t) {
         long a = 0, b = 0, c = 0, d = 0, e = 0;
         return t.procAmp->GetRange(VideoProcAmp_Brightness, &a, &b, &c, &d, &e);
       }},
      {Call::ControlSet,
       [](FaultTest& t) { return t.procAmp->Set(VideoProcAmp_Brightness, 1, 2); }},
  };
  return table;
}

// Takes an int because that is the test parameter's type. The result also becomes part of the
// test's name, so it must be unique and made of characters googletest accepts.
std::string callName(int call) {
  return std::string(platform::faults::callName(static_cast<Call>(call)));
}

class EveryCallTest : public FaultTest, public ::testing::WithParamInterface<int> {};

// The first run must return exactly the injected code, which shows that it is passed on unchanged.
// The second only has to succeed, since a call may answer with a success code other than S_OK, as
// CoInitializeEx does on a thread already initialised.
TEST_P(EveryCallTest, FailsOnceWhenArmedForTheNextCall) {
  const auto call = static_cast<Call>(GetParam());
  EXPECT_EQ(platform::faults::callFromName(callName(GetParam())), call);
  auto found = invocations().find(call);
  // Stops before the iterator is dereferenced: a Call value added without an entry in the table
  // fails here by name.
  ASSERT_NE(found, invocations().end()) << "no invocation for " << callName(GetParam());
  platform::faults::arm(call, kInjected);
  EXPECT_EQ(found->second(*this), kInjected);
  EXPECT_TRUE(SUCCEEDED(found->second(*this))) << "the fault fired once only";
}

// The range excludes its end, so Count itself gets no test. Calls must stay numbered from 0
// without gaps, or a value with no Call behind it would be tested.
INSTANTIATE_TEST_SUITE_P(Calls, EveryCallTest, ::testing::Range(0, static_cast<int>(Call::Count)),
                         [](const auto& info) { return callName(info.param); });

TEST(FaultCountingTest, NthCallAndEveryCall) {
  using platform::faults::check;
  // Armed faults are shared state outside the test, so it starts from none and clears its own at
  // the end.
  platform::faults::clearAll();
  EXPECT_EQ(check(Call::Flush), S_OK) << "nothing armed";

  // Counting starts at arming, so the Flush checked above does not count. Of the next four Flush
  // checks the first two pass, the third fails and the fourth passes again, as the fault is then
  // spent.
  platform::faults::arm(Call::Flush, kInjected, 3);
  EXPECT_EQ(check(Call::Flush), S_OK);
  EXPECT_EQ(check(Call::ReadSample), S_OK) << "other calls do not count";
  EXPECT_EQ(check(Call::Flush), S_OK);
  EXPECT_EQ(check(Call::Flush), kInjected);
  EXPECT_EQ(check(Call::Flush), S_OK);

  // A count of 0 means every call: the fault keeps firing until clearAll().
  platform::faults::arm(Call::Flush, E_ACCESSDENIED, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check(Call::Flush), E_ACCESSDENIED);
  platform::faults::clearAll();
  EXPECT_EQ(check(Call::Flush), S_OK);
}

TEST(FaultCountingTest, SampleFaultOnTheNthSampleAndNames) {
  using platform::faults::SampleFault;
  platform::faults::clearAll();
  // Sample faults are armed and checked apart from call faults, but count the same way: the first
  // sample is untouched, the second is hit, the third is untouched again.
  platform::faults::armSample(SampleFault::EmptySample, 2);
  EXPECT_EQ(platform::faults::checkSample(), SampleFault::None);
  EXPECT_EQ(platform::faults::checkSample(), SampleFault::EmptySample);
  EXPECT_EQ(platform::faults::checkSample(), SampleFault::None);
  platform::faults::clearAll();

  EXPECT_EQ(platform::faults::sampleFaultFromName("LongerSample"), SampleFault::LongerSample);
  // An unknown name gives an empty optional, which stays distinct from SampleFault::None.
  EXPECT_EQ(platform::faults::sampleFaultFromName("Bogus"), std::nullopt);
  EXPECT_EQ(platform::faults::callFromName("Bogus"), std::nullopt);
}

}  // namespace
}  // namespace lumora::test
