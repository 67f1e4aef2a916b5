// The virtual-camera provider: where the description comes from, the two
// device names, plugging and unplugging by rewriting the file, and faults
// armed once per changed description.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/enumeration/direct_show.h"
#include "platform/media/media_foundation.h"
#include "platform/provider/registered_providers.h"
#include "platform/system/faults.h"
#include "platform/virtual/control_bank.h"
#include "virtual_test_support.h"

namespace lumora::platform {
namespace {

using test::cameraJson;
using test::oneCamera;

// A bare JSON object, one entry of a camera's "formats" list; the helpers that build a whole
// camera take it as text.
const std::string kFormat = R"({"pixelFormat": "YUY2", "width": 64, "height": 48})";
// A bare JSON member without outer braces, so a test can append more members after a comma. The
// default of 128 is what a newly plugged camera must report.
const std::string kBrightness = R"("controls": [{"name": "brightness", "min": 0, "max": 255,
                                                  "default": 128}])";

// Asks for a provider on each call and keeps none, so whatever the tests expect to last from one
// listing to the next (control values, fault counts) must not depend on the caller holding a
// provider.
std::vector<DeviceEntry> list() {
  return makeVirtualProvider()->listDevices();
}

// The part of a device name before its first brace, which the device path and the symbolic link
// must share. "root#camera#0000#{x}" gives "root#camera#0000#"; without a brace find returns npos
// and substr returns the whole path.
std::wstring prefix(const std::wstring& path) {
  return path.substr(0, path.find(L'{'));
}

// One text for the variable itself, rather than for a file it points to, and how many cameras must
// be listed from it.
struct VariableCase {
  const char* name;
  const char* value;
  size_t cameras;
};

class VirtualVariableForms : public ::testing::TestWithParam<VariableCase> {};

TEST_P(VirtualVariableForms, ListCameras) {
  // Must stay alive until the listing below is done, since the description goes when this object
  // is destroyed.
  test::VirtualCameras described(GetParam().value);
  EXPECT_EQ(list().size(), GetParam().cameras);
}

// A description is either a list of cameras or an object with a "cameras" member. The object case
// starts with a line break and spaces, so inline JSON has to be recognised past leading white
// space.
INSTANTIATE_TEST_SUITE_P(Table, VirtualVariableForms,
                         ::testing::Values(VariableCase{"Empty", "", 0},
                                           VariableCase{"InlineEmptyList", "[]", 0},
                                           VariableCase{"InlineObjectAfterSpace", R"(
                        {"cameras": [{"name": "A", "devicePath": "p", "formats": [
                          {"pixelFormat": "Y8", "width": 8, "height": 8}]}]})",
                                                        1},
                                           VariableCase{"InlineList", R"([
                        {"name": "A", "devicePath": "p", "formats": [
                          {"pixelFormat": "Y8", "width": 8, "height": 8}]},
                        {"name": "B", "devicePath": "q", "formats": [
                          {"pixelFormat": "Y8", "width": 8, "height": 8}]}])",
                                                        2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualVariableUnset, MeansNoCameras) {
  ::unsetenv("LUMORA_VIRTUAL_CAMERAS");
  EXPECT_TRUE(list().empty());
}

// The member as written in the description, and the two names the listing must derive from it.
struct PathCase {
  const char* name;
  std::string devicePathMember;  // JSON member, or empty for the default path
  std::wstring devicePath;
  std::wstring symbolicLink;
};

class VirtualDevicePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(VirtualDevicePaths, AreBuiltOrTakenAsGiven) {
  test::VirtualCameras file(oneCamera(kFormat, GetParam().devicePathMember),
                            test::VirtualCameras::inFile);
  const std::vector<DeviceEntry> entries = list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].devicePath, GetParam().devicePath);
  EXPECT_EQ(entries[0].symbolicLink, GetParam().symbolicLink);
  // Holds without a brace too: prefix then returns both names whole, so they must be equal.
  EXPECT_EQ(prefix(entries[0].devicePath), prefix(entries[0].symbolicLink));
}

// Has no brace, so both names are expected to be these 300 characters, uncut and with nothing
// added.
const std::string kLongPath(300, 'p');

// The device path is taken as given, while the symbolic link replaces everything from the brace
// on: "root#camera#0000#{x}" gains its own identifier and a "\global" ending the given path
// lacked. Letter case before the brace is kept. Backslashes in the raw strings are doubled for
// JSON, those in the wide literals for C++, so both spell the same path.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualDevicePaths,
    ::testing::Values(
        PathCase{"Default", "",
                 L"\\\\?\\USB#VID_046D&PID_0825&MI_00#VIRTUAL-0#"
                 L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                 L"\\\\?\\USB#VID_046D&PID_0825&MI_00#VIRTUAL-0#"
                 L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global"},
        PathCase{"LowerCase", R"("devicePath": "\\\\?\\usb#vid_1234&pid_abcd#7#{x}\\global")",
                 L"\\\\?\\usb#vid_1234&pid_abcd#7#{x}\\global",
                 L"\\\\?\\usb#vid_1234&pid_abcd#7#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global"},
        PathCase{"WithoutBrace", R"("devicePath": "USB#VID_1234&PID_5678#1")",
                 L"USB#VID_1234&PID_5678#1", L"USB#VID_1234&PID_5678#1"},
        PathCase{"WithoutVid", R"("devicePath": "root#camera#0000#{x}")", L"root#camera#0000#{x}",
                 L"root#camera#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global"},
        PathCase{"Long", R"("devicePath": ")" + kLongPath + "\"",
                 std::wstring(kLongPath.begin(), kLongPath.end()),
                 std::wstring(kLongPath.begin(), kLongPath.end())}),
    [](const auto& info) { return std::string(info.param.name); });

// Both cameras have the same name and format, so nothing in their descriptions tells them apart.
// The difference must lie before the brace, as what follows it is not part of the shared prefix.
TEST(VirtualDefaultDevicePaths, DifferPerCameraUpToTheBrace) {
  test::VirtualCameras file(
      "[" + cameraJson("Test Camera", kFormat) + "," + cameraJson("Test Camera", kFormat) + "]",
      test::VirtualCameras::inFile);
  const std::vector<DeviceEntry> entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(prefix(entries[0].devicePath), prefix(entries[1].devicePath));
}

// Each camera marks one property, and the other must stay readable, which shows that the two flags
// are independent.
TEST(VirtualPropertyBag, UnreadablePropertiesAreFlagged) {
  test::VirtualCameras file(
      "[" + cameraJson("Test Camera", kFormat, R"("unreadableProperties": ["DevicePath"])") + "," +
          cameraJson("Ünïcode Camera", kFormat, R"("unreadableProperties": ["FriendlyName"])") +
          "]",
      test::VirtualCameras::inFile);
  const std::vector<DeviceEntry> entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].devicePathReadable);
  EXPECT_TRUE(entries[0].friendlyNameReadable);
  EXPECT_TRUE(entries[1].devicePathReadable);
  EXPECT_FALSE(entries[1].friendlyNameReadable);
  // The name is still filled in although it is flagged as unreadable, and its accented letters
  // arrive as single wide characters.
  EXPECT_EQ(entries[1].friendlyName, L"\u00DCn\u00EFcode Camera");
}

// Rewriting the file plugs and unplugs cameras; a camera the rewrite left
// alone keeps its open devices and its control values.
TEST(VirtualPlugging, RewritingTheFilePlugsAndUnplugs) {
  // A fixed device path keeps A the same camera when the rewrite moves it from first to second
  // place.
  const std::string a = cameraJson("A", kFormat, kBrightness + R"(, "devicePath": "A")");
  const std::string b = cameraJson("B", kFormat, R"("devicePath": "B")");
  test::VirtualCameras file("[" + a + "]", test::VirtualCameras::inFile);
  std::vector<DeviceEntry> entries = list();
  ASSERT_EQ(entries.size(), 1u);
  std::unique_ptr<CaptureDevice> deviceA;
  ASSERT_EQ(entries[0].open(deviceA), S_OK);
  // 200 differs from the described default of 128, so a later read tells a kept value from a fresh
  // one. The last argument, 2, is the manual flag.
  ASSERT_EQ(deviceA->setControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, 200, 2), S_OK);
  ASSERT_EQ(deviceA->startStreaming(), S_OK);

  file.rewrite("[" + b + "," + a + "]");
  entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].friendlyName, L"B");
  std::unique_ptr<FrameLease> lease;
  HRESULT status = E_FAIL;
  // The stream started before the rewrite goes on delivering after the listing that took the
  // rewrite in.
  EXPECT_EQ(deviceA->waitFrame(std::chrono::seconds(10), lease, status), S_OK);
  lease.reset();
  std::unique_ptr<CaptureDevice> reopened;
  ASSERT_EQ(entries[1].open(reopened), S_OK);
  long value = 0;
  long flags = 0;
  // Read through a second device object, so the value has to belong to the camera and not to the
  // object that set it.
  EXPECT_EQ(reopened->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, &value, &flags),
            S_OK);
  EXPECT_EQ(value, 200);

  // Copied because the next listing overwrites the entries; opening it after the unplug must fail
  // and leave the pointer null.
  const DeviceEntry staleA = entries[1];
  file.rewrite("[" + b + "]");
  entries = list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].friendlyName, L"B");
  EXPECT_EQ(deviceA->waitFrame(std::chrono::seconds(10), lease, status),
            MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  // This device never streamed, yet it is invalidated as well: an unplug reaches the camera's open
  // devices whether or not they stream.
  EXPECT_EQ(reopened->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, &value, &flags),
            MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  EXPECT_EQ(deviceA->startStreaming(), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  std::unique_ptr<CaptureDevice> late;
  EXPECT_EQ(staleA.open(late), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  EXPECT_FALSE(late);

  // Plugged in again it is a new camera, with the described values.
  file.rewrite("[" + b + "," + a + "]");
  // A's text and path are the same as before. Only the listing without it in between makes it a
  // new camera, so 128 is read below and not 200.
  entries = list();
  ASSERT_EQ(entries.size(), 2u);
  std::unique_ptr<CaptureDevice> fresh;
  ASSERT_EQ(entries[1].open(fresh), S_OK);
  EXPECT_EQ(fresh->getControl(ControlSet::VideoProcAmp, VideoProcAmp_Brightness, &value, &flags),
            S_OK);
  EXPECT_EQ(value, 128);
}

// While it streams, a device sees the file rewritten without its camera by
// itself: no listing runs, and its wait for the next frame ends as unplugged.
TEST(VirtualPlugging, AStreamingDeviceNoticesItsRemovalWithoutAListing) {
  const std::string a = cameraJson("A", kFormat, R"("devicePath": "A", "pacing": "frameRate")");
  const std::string b = cameraJson("B", kFormat, R"("devicePath": "B")");
  test::VirtualCameras file("[" + a + "," + b + "]", test::VirtualCameras::inFile);
  std::unique_ptr<CaptureDevice> deviceA = test::openListed(0);
  ASSERT_TRUE(deviceA);
  ASSERT_EQ(deviceA->startStreaming(), S_OK);
  std::unique_ptr<FrameLease> lease;
  HRESULT status = E_FAIL;
  ASSERT_EQ(deviceA->waitFrame(std::chrono::seconds(10), lease, status), S_OK);
  lease.reset();

  file.rewrite("[" + b + "]");
  HRESULT waited = S_OK;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits that time out or still bring a frame are both accepted until the removal shows. The
  // deadline bounds the loop, and the check after it fails if the removal was never reported.
  while (waited != MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED &&
         std::chrono::steady_clock::now() < deadline) {
    waited = deviceA->waitFrame(std::chrono::milliseconds(100), lease, status);
    lease.reset();
  }
  EXPECT_EQ(waited, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
  // Stopping still succeeds on a device whose camera is gone.
  EXPECT_EQ(deviceA->stopStreaming(), S_OK);
}

// A change written after the listing that opened a device but before its
// stream started (so before its watch was armed) is seen all the same: the
// unplug fails the start, a fault armed then is armed.
TEST(VirtualPlugging, AChangeRightAfterOpenIsSeenWhenTheStreamStarts) {
  const std::string a = cameraJson("A", kFormat, R"("devicePath": "A")");
  const std::string b = cameraJson("B", kFormat, R"("devicePath": "B")");
  for (int round = 0; round < 3; ++round) {
    // Declared before the devices of the round, so it is destroyed after them and the description
    // outlives both.
    test::VirtualCameras file("[" + a + "," + b + "]", test::VirtualCameras::inFile);
    std::unique_ptr<CaptureDevice> unplugged = test::openListed(0);
    ASSERT_TRUE(unplugged);
    file.rewrite("[" + b + "]");
    // No listing ran since the rewrite, so the start itself must read the changed file.
    EXPECT_EQ(unplugged->startStreaming(), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);

    // The file now holds B alone, so index 0 is B, which the next rewrite keeps.
    std::unique_ptr<CaptureDevice> kept = test::openListed(0);
    ASSERT_TRUE(kept);
    file.rewrite(R"({"cameras": [)" + b +
                 R"(], "faults": [{"call": "ControlGet", "result": "0x8007001F", "nth": 1}]})");
    EXPECT_EQ(kept->startStreaming(), S_OK);
    // With "nth" 1 the first check already returns the fault. The cast is needed because
    // 0x8007001F does not fit a positive 32-bit HRESULT.
    EXPECT_EQ(faults::check(faults::Call::ControlGet), static_cast<HRESULT>(0x8007001F));
    EXPECT_EQ(kept->stopStreaming(), S_OK);
  }
}

TEST(VirtualPlugging, ClearingTheVariableUnplugsEverything) {
  // Held by pointer so that the description can be removed in mid-test while the device stays
  // open.
  auto file =
      std::make_unique<test::VirtualCameras>(oneCamera(kFormat), test::VirtualCameras::inFile);
  std::unique_ptr<CaptureDevice> device = test::openListed(0);
  ASSERT_TRUE(device);
  file.reset();
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(device->startStreaming(), MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
}

// Takes the inside of the "faults" array: one JSON object, or several joined by commas.
std::string withFaults(const std::string& faults) {
  return R"({"cameras": [)" + cameraJson("Test Camera", kFormat) + R"(], "faults": [)" + faults +
         "]}";
}

TEST(VirtualFaults, AreArmedOncePerChangedDescription) {
  // Drops faults left armed by earlier tests in the same process, which could otherwise answer the
  // checks below.
  faults::clearAll();
  // The count runs from the arming: with "nth" 2 the first check passes, the second returns the
  // result and the third passes again.
  const std::string fault = R"({"call": "MFCreateAttributes", "result": "0x8007000E", "nth": 2})";
  test::VirtualCameras file(withFaults(fault), test::VirtualCameras::inFile);
  list();
  EXPECT_EQ(faults::check(faults::Call::MFCreateAttributes), S_OK);
  list();  // unchanged: the count goes on
  // The second check since the arming. Had the unchanged file been armed again, the count would
  // have restarted and this would be S_OK.
  EXPECT_EQ(faults::check(faults::Call::MFCreateAttributes), E_OUTOFMEMORY);
  EXPECT_EQ(faults::check(faults::Call::MFCreateAttributes), S_OK);

  // Only white space differs, so the faults read the same; the changed text alone has to restart
  // the count.
  file.rewrite(withFaults(fault) + "\n");  // changed: armed afresh
  list();
  EXPECT_EQ(faults::check(faults::Call::MFCreateAttributes), S_OK);
  EXPECT_EQ(faults::check(faults::Call::MFCreateAttributes), E_OUTOFMEMORY);
}

TEST(VirtualFaults, AChangedDescriptionWithoutFaultsClearsThem) {
  faults::clearAll();
  // Covers both kinds of fault, one on a call and one on a sample. The call names no "result", and
  // E_FAIL is what its check then returns.
  test::VirtualCameras file(withFaults(R"({"call": "ReadSample", "nth": 0},
                                             {"sample": "NullSample", "nth": 0})"),
                            test::VirtualCameras::inFile);
  list();
  EXPECT_EQ(faults::check(faults::Call::ReadSample), E_FAIL);
  EXPECT_EQ(faults::checkSample(), faults::SampleFault::NullSample);
  file.rewrite(oneCamera(kFormat));
  list();
  EXPECT_EQ(faults::check(faults::Call::ReadSample), S_OK);
  EXPECT_EQ(faults::checkSample(), faults::SampleFault::None);
}

TEST(VirtualFaults, ArmedByATestSurviveDescriptionsWithoutFaults) {
  ::unsetenv("LUMORA_VIRTUAL_CAMERAS");
  // Has to come before the arming, so that the listing further down finds no earlier description's
  // faults to clear.
  list();  // forgets the faults of any earlier description
  faults::arm(faults::Call::ActivateObject, E_ACCESSDENIED, 1);
  test::VirtualCameras file(oneCamera(kFormat), test::VirtualCameras::inFile);
  list();
  // The listed description has no faults, yet the armed one is still there: a listing clears what
  // a description armed, not what a test armed directly.
  EXPECT_EQ(faults::check(faults::Call::ActivateObject), E_ACCESSDENIED);
}

}  // namespace
}  // namespace lumora::platform
