// Media sources of the platform stand-in: activation, stop and shutdown, and
// the camera-control interfaces they answer to.
#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace lumora::test {
namespace {

using lumora::ControlSet;

// Opens the fake camera through the platform's media source and checks how long the device stays
// open. The count of open devices shows when a source lets go: with its last reference, or earlier
// at Shutdown. Control interfaces share the source's reference count, so a control can outlive the
// caller's own source pointer. checkControl runs that scenario for both interface types, while the
// other tests cover activation, Stop and Shutdown.
class SourceTest : public OpenCameraTest {};

TEST_F(SourceTest, ActivationOpensTheDeviceOnceWithOneReference) {
  ComPtr<IMFMediaSource> source = openSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(camera->devicesOpen(), 1);
  EXPECT_EQ(fake::refCount(source.get()), 1u) << "the activation objects are gone";
  source.reset();
  EXPECT_EQ(camera->devicesOpen(), 0);
}

TEST_F(SourceTest, ShutdownReleasesTheDeviceAndEndsEveryCall) {
  ComPtr<IMFMediaSource> source = openSource();
  ComPtr<IAMVideoProcAmp> procAmp;
  // Taken while the source is live, to show that Shutdown also reaches interfaces handed out
  // before it.
  ASSERT_EQ(source->QueryInterface(IID_IAMVideoProcAmp, procAmp.putVoid()), S_OK);
  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(source->Shutdown(), S_OK);
  EXPECT_EQ(camera->devicesOpen(), 0);
  EXPECT_EQ(source->Stop(), MF_E_SHUTDOWN);
  EXPECT_EQ(source->Shutdown(), MF_E_SHUTDOWN);
  long value = 0, flags = 0;
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), MF_E_SHUTDOWN);
  ComPtr<IMFSourceReader> reader;
  EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put()),
            MF_E_SHUTDOWN);
}

TEST_F(SourceTest, StopEndsTheStream) {
  ComPtr<IMFMediaSource> source = openSource();
  auto callback = platform::makeCom<RecordingCallback>();
  ComPtr<IMFSourceReader> reader = openReader(source.get(), callback.get());
  camera->pushFrame({1});
  ASSERT_EQ(request(reader.get()), S_OK);
  // Waiting for a delivery proves the stream ran; otherwise the check after Stop could pass on a
  // stream that never started.
  ASSERT_EQ(callback->waitDeliveries(1).size(), 1u);
  ASSERT_TRUE(camera->streaming());
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_FALSE(camera->streaming());
}

// Both control interfaces have the same three methods; this checks either.
template <typename Control>
void checkControl(OpenCameraTest& test, fake::FakeCamera& camera, REFIID iid, ControlSet set) {
  ComPtr<IMFMediaSource> source = test.openSource();
  ComPtr<Control> control;
  ASSERT_EQ(source->QueryInterface(iid, control.putVoid()), S_OK);
  EXPECT_EQ(fake::refCount(source.get()), 2u) << "the control shares the source's count";

  // Back to the source through the control: the same object.
  ComPtr<IMFMediaSource> back;
  ASSERT_EQ(control->QueryInterface(IID_IMFMediaSource, back.putVoid()), S_OK);
  EXPECT_EQ(back.get(), source.get());
  // Both source pointers must go, so that the control alone holds the device open at the next
  // check.
  back.reset();
  source.reset();
  EXPECT_EQ(camera.devicesOpen(), 1) << "the control keeps the source";

  // Only the property's number matters here: the same one is sent through both interfaces, and
  // `set` tells where the fake must have stored it.
  ASSERT_EQ(control->Set(CameraControl_Focus, 42, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(camera.control(set, CameraControl_Focus), std::make_pair(42L, 2L));
  long value = 0, flags = 0;
  ASSERT_EQ(control->Get(CameraControl_Focus, &value, &flags), S_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(flags, 2);
  // The -1 differs from the expected max (100 + 6 = 106), default and caps, so an output left
  // unwritten fails its check.
  long min = -1, max = -1, step = -1, def = -1, caps = -1;
  ASSERT_EQ(control->GetRange(CameraControl_Focus, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(max, 100 + CameraControl_Focus);  // the fake's range for this property
  EXPECT_EQ(def, 50);
  EXPECT_EQ(caps, 3);

  control.reset();
  EXPECT_EQ(camera.devicesOpen(), 0);
}

TEST_F(SourceTest, VideoProcAmpForwardsToItsSetAndKeepsTheSourceAlive) {
  checkControl<IAMVideoProcAmp>(*this, *camera, IID_IAMVideoProcAmp, ControlSet::VideoProcAmp);
}

TEST_F(SourceTest, CameraControlForwardsToItsSetAndKeepsTheSourceAlive) {
  checkControl<IAMCameraControl>(*this, *camera, IID_IAMCameraControl, ControlSet::CameraControl);
}

}  // namespace
}  // namespace lumora::test
