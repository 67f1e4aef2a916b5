/*
 * Tests reading and writing camera controls through the module's shared UvcControls, with a fake
 * control source in place of a camera. A read obtains the source's two interfaces when none are
 * held yet, asks one of them for the control and fills a UVCProp; a write needs interfaces that an
 * earlier read obtained. The tests compare result codes, the exact text on standard output and the
 * calls the fake recorded. Since the controls object outlives each test, the fixture attaches its
 * fake before a test and detaches it afterwards.
 */
#include "discovery/uvc_properties.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_control_source.h"
#include "ops/module_state.h"
#include "ops/operations.h"

namespace {

using uvc_test::FakeControl;
using uvc_test::FakeControlSource;
using uvc_test::SetCall;

constexpr long kAuto = VideoProcAmp_Flags_Auto;
constexpr long kManual = VideoProcAmp_Flags_Manual;
constexpr long kPowerLineFrequency = 13;  // unnamed in some header sets

const std::string kQueryLine = "Before FAILED(queryUvcInterface())/n";
// A complete read prints two numbered lines: 1 and 2 for the image interface, 3 and 4 for the
// camera interface. The /n is a slash and a letter, compared character for character like the
// rest.
const std::string kImageLines = "Before 1. FAILED(hr)/nBefore 2. FAILED(hr)/n";
const std::string kCameraLines = "Before 3.FAILED(hr)/nBefore 4. FAILED(hr)/n";

// What `action` wrote to standard output.
std::string stdoutOf(const std::function<void()>& action) {
  // Text still buffered from before must go out first, so that it cannot count as output of the
  // action. Captures cannot be nested, so an action must not call stdoutOf itself.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

// A record whose old content a test can recognise.
UVCProp usedProp() {
  // The seven values are negative, differ from one another and match no value of the stocked
  // controls, so a field that was overwritten, or filled from the wrong source, can be told apart.
  UVCProp prop;
  prop.id = -1;
  prop.min = -2;
  prop.max = -3;
  prop.cur = -4;
  prop.step = -5;
  prop.default_val = -6;
  prop.automan = -7;
  return prop;
}

bool sameProp(const UVCProp& a, const UVCProp& b) {
  return a.id == b.id && a.min == b.min && a.max == b.max && a.cur == b.cur && a.step == b.step &&
         a.default_val == b.default_val && a.automan == b.automan;
}

// Controls of the fake camera, with distinct values so a mix-up shows.
const FakeControl kBrightness{64, kManual, 0, 255, 1, 128};
// The values stand for current value, flags, minimum, maximum, step and default, so saturation is
// at 32 in a range of 0 to 100 with a default of 50.
const FakeControl kSaturation{32, kManual, 0, 100, 1, 50};
const FakeControl kWhiteBalance{4600, kAuto, 2800, 6500, 10, 4650};
const FakeControl kPowerLine{1, kManual, 0, 2, 1, 2};
const FakeControl kPan{-3600, kManual, -36000, 36000, 3600, 0};
const FakeControl kExposure{156, kAuto, 3, 2047, 1, 157};

class UvcPropertiesTest : public ::testing::Test {
 protected:
  // Attaching a source does not obtain its interfaces; that waits for the first query or read.
  // Each test therefore starts in the state where writes are still refused.
  void SetUp() override {
    stock(source);
    controls.setControlSource(&source);
  }
  // The controls keep a pointer to the fake, which dies with the fixture, so they must let go of
  // it here. Detaching also drops the interfaces, so none carry over into the next test.
  void TearDown() override { controls.setControlSource(nullptr); }

  // Static and given the camera to fill, so that a test can stock a second source with the same
  // controls.
  static void stock(FakeControlSource& camera) {
    camera.videoProcAmp.controls = {{VideoProcAmp_Brightness, kBrightness},
                                    {VideoProcAmp_Saturation, kSaturation},
                                    {VideoProcAmp_WhiteBalance, kWhiteBalance},
                                    {kPowerLineFrequency, kPowerLine}};
    camera.cameraControl.controls = {{CameraControl_Pan, kPan},
                                     {CameraControl_Exposure, kExposure}};
  }

  // Reads a control so that the interfaces exist; keeps its output quiet.
  void obtainInterfaces() {
    UVCProp prop;
    // The ASSERT leaves only the lambda: a failed read marks the test as failed, but the calling
    // test runs on. The read also adds an entry to the image interface's asked list, while the
    // sets lists stay empty.
    stdoutOf([&] { ASSERT_EQ(controls.getUVCProperty(0, prop), Ok); });
  }

  // Counts attempts on both interfaces, including those the fake refuses, so zero means that no
  // write got as far as the camera.
  size_t setCalls() const {
    return source.videoProcAmp.sets.size() + source.cameraControl.sets.size();
  }

  FakeControlSource source;
  // The module's own control access, which the bound operations use too.
  UvcControls& controls = lumora::ops::moduleState().controls;
};

struct ReadCase {
  const char* name;
  uint32_t id;
  bool cameraControl;
  // The number the interface is asked for. Ids up to 13 are passed on unchanged, while from 14 on
  // 14 is taken off: id 14 becomes 0, pan, and id 18 becomes 4, exposure.
  long property;
  FakeControl control;
};

class UvcReadTest : public UvcPropertiesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UvcReadTest, ReadsTheControlOfItsInterfaceWithItsTraceLines) {
  const ReadCase& c = GetParam();
  const std::string lines = c.cameraControl ? kCameraLines : kImageLines;
  UVCProp prop = usedProp();
  Result result = NotInitialized;

  EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(c.id, prop); }), kQueryLine + lines);
  ASSERT_EQ(result, Ok);
  const std::vector<long>& asked =
      c.cameraControl ? source.cameraControl.asked : source.videoProcAmp.asked;
  // Exactly one entry is expected, so this comparison has to come before the second read below.
  EXPECT_EQ(asked, std::vector<long>{c.property});
  EXPECT_EQ(prop.id, static_cast<int32_t>(c.id));
  EXPECT_EQ(prop.min, c.control.min);
  EXPECT_EQ(prop.max, c.control.max);
  EXPECT_EQ(prop.cur, c.control.cur);
  EXPECT_EQ(prop.step, c.control.step);
  EXPECT_EQ(prop.default_val, c.control.defaultValue);
  EXPECT_EQ(prop.automan, c.control.flags);

  // Once obtained, the interfaces are kept: no query line any more.
  EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(c.id, prop); }), lines);
  EXPECT_EQ(result, Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UvcReadTest,
    ::testing::Values(ReadCase{"brightness", 0, false, VideoProcAmp_Brightness, kBrightness},
                      ReadCase{"white_balance", 7, false, VideoProcAmp_WhiteBalance, kWhiteBalance},
                      ReadCase{"power_line_frequency", 13, false, kPowerLineFrequency, kPowerLine},
                      ReadCase{"pan", 14, true, CameraControl_Pan, kPan},
                      ReadCase{"exposure", 18, true, CameraControl_Exposure, kExposure}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The id has no upper limit on reading: 200 goes to the camera interface as 200 - 14 = 186, which
// the fake does not have. The first trace line appears but not the second, so the read stops after
// the first refusal, with the id already stored.
TEST_F(UvcPropertiesTest, RefusedControlSetsOnlyTheId) {
  UVCProp prop = usedProp();
  Result result = Ok;
  EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(200, prop); }),
            kQueryLine + "Before 3.FAILED(hr)/n");
  EXPECT_EQ(result, NoPropertyValueGet);
  EXPECT_EQ(source.cameraControl.asked, std::vector<long>{186});
  UVCProp expected = usedProp();
  expected.id = 200;
  EXPECT_TRUE(sameProp(prop, expected));
}

TEST_F(UvcPropertiesTest, WithoutControlSourceNothingIsRead) {
  controls.setControlSource(nullptr);
  EXPECT_EQ(source.references, 0u);
  EXPECT_EQ(controls.queryUvcInterface(), E_FAIL);

  UVCProp prop = usedProp();
  Result result = Ok;
  EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(0, prop); }), kQueryLine);
  EXPECT_EQ(result, NoPropertyValueGet);
  // Even the id keeps its old -1, because without interfaces the read ends before storing it. A
  // control that the camera refuses does get its id stored.
  EXPECT_TRUE(sameProp(prop, usedProp()));
  EXPECT_EQ(controls.setUVCProperty(0, 10, false), NoPropertyValueSet);
}

TEST_F(UvcPropertiesTest, SourceLackingAnInterfaceIsRefused) {
  for (bool offersCameraControl : {false, true}) {
    // Setting the same source again changes nothing, so it is detached first to make the second
    // pass start without interfaces. Each pass offers exactly one of the two.
    controls.setControlSource(nullptr);
    source.offersCameraControl = offersCameraControl;
    source.offersVideoProcAmp = !offersCameraControl;
    controls.setControlSource(&source);

    EXPECT_EQ(controls.queryUvcInterface(), E_NOINTERFACE);
    UVCProp prop = usedProp();
    Result result = Ok;
    EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(0, prop); }), kQueryLine);
    EXPECT_EQ(result, NoPropertyValueGet);
    EXPECT_TRUE(sameProp(prop, usedProp()));
    EXPECT_EQ(controls.setUVCProperty(0, 10, false), NoPropertyValueSet);
  }
  controls.setControlSource(nullptr);
  // In both passes one interface could be obtained before the other was found lacking. A count of
  // zero shows that this one was given back as well.
  EXPECT_EQ(source.references, 0u);
}

TEST_F(UvcPropertiesTest, WriteReachesTheCameraOnlyAfterARead) {
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(controls.setUVCProperty(3, 50, false), NoPropertyValueSet); }),
            "");
  EXPECT_EQ(setCalls(), 0u);

  UVCProp prop;
  // This read fails on its control but still obtains the interfaces, and that is enough for the
  // write that follows. A plain write sends the value with the manual flag.
  stdoutOf([&] { EXPECT_EQ(controls.getUVCProperty(200, prop), NoPropertyValueGet); });
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(controls.setUVCProperty(3, 50, false), Ok); }), "");
  EXPECT_EQ(source.videoProcAmp.sets,
            (std::vector<SetCall>{{VideoProcAmp_Saturation, 50, kManual}}));
  EXPECT_EQ(source.videoProcAmp.controls[VideoProcAmp_Saturation].cur, 50);
}

struct ModeSwitchCase {
  const char* name;
  uint32_t id;
  // The mode, whose sense depends on the control: for white balance 1 means automatic and 0
  // manual, for exposure 1 means manual and 0 automatic.
  int32_t value;
  bool cameraControl;
  long property;
  long flags;
  // The camera's current value, which is sent again together with the new flags: 4600 for white
  // balance, 156 for exposure.
  long keptValue;
};

class UvcModeSwitchTest : public UvcPropertiesTest,
                          public ::testing::WithParamInterface<ModeSwitchCase> {};

TEST_P(UvcModeSwitchTest, ChangesOnlyTheModeAndKeepsTheValue) {
  const ModeSwitchCase& c = GetParam();
  obtainInterfaces();
  Result result = NotInitialized;
  // The trace lines of a read appear because a mode switch first reads the control to learn the
  // value it has to keep.
  EXPECT_EQ(stdoutOf([&] { result = controls.setUVCProperty(c.id, c.value, true); }),
            c.cameraControl ? kCameraLines : kImageLines);
  EXPECT_EQ(result, Ok);
  const std::vector<SetCall>& sets =
      c.cameraControl ? source.cameraControl.sets : source.videoProcAmp.sets;
  EXPECT_EQ(sets, (std::vector<SetCall>{{c.property, c.keptValue, c.flags}}));
  EXPECT_EQ(setCalls(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UvcModeSwitchTest,
    ::testing::Values(ModeSwitchCase{"white_balance_auto", 7, 1, false, VideoProcAmp_WhiteBalance,
                                     kAuto, kWhiteBalance.cur},
                      ModeSwitchCase{"white_balance_manual", 7, 0, false, VideoProcAmp_WhiteBalance,
                                     kManual, kWhiteBalance.cur},
                      ModeSwitchCase{"exposure_manual", 18, 1, true, CameraControl_Exposure,
                                     kManual, kExposure.cur},
                      ModeSwitchCase{"exposure_auto", 18, 0, true, CameraControl_Exposure, kAuto,
                                     kExposure.cur}),
    [](const ::testing::TestParamInfo<ModeSwitchCase>& info) { return info.param.name; });

TEST_F(UvcPropertiesTest, ModeSwitchWhoseReadBackFailsWritesNothing) {
  obtainInterfaces();
  // Set only after the interfaces exist, so that the refusal comes from the failed read-back.
  // Without a known current value, a write would risk changing it.
  source.videoProcAmp.failGet = true;
  stdoutOf([&] { EXPECT_EQ(controls.setUVCProperty(7, 1, true), NoPropertyValueSet); });
  EXPECT_EQ(setCalls(), 0u);
}

TEST_F(UvcPropertiesTest, WritesOutsideTheTableAreRefused) {
  struct Refused {
    uint32_t id;
    bool modeSwitch;
  };
  // Being readable does not make an id writable: 14 reads as pan, yet is refused here. Ids 0 and 3
  // take plain values but have no mode.
  const Refused refused[] = {{2, false},   {6, false},  {8, false},  {10, false},
                             {12, false},  {14, false}, {17, false}, {19, false},
                             {200, false}, {0, true},   {3, true}};  // no mode to switch
  obtainInterfaces();
  for (const Refused& r : refused) {
    EXPECT_EQ(controls.setUVCProperty(r.id, 1, r.modeSwitch), NoPropertyValueSet) << r.id;
  }
  EXPECT_EQ(setCalls(), 0u);
}

TEST_F(UvcPropertiesTest, PlatformRefusalOfAWriteIsReported) {
  obtainInterfaces();
  source.videoProcAmp.failSet = true;
  EXPECT_EQ(controls.setUVCProperty(0, 10, false), NoPropertyValueSet);
  // The fake records the call even when it refuses it, which shows that the error code came from
  // the platform and not from an earlier check.
  EXPECT_EQ(source.videoProcAmp.sets,
            (std::vector<SetCall>{{VideoProcAmp_Brightness, 10, kManual}}));
}

TEST_F(UvcPropertiesTest, ExceptionsFromThePlatformAreCaught) {
  obtainInterfaces();
  source.videoProcAmp.throwOnCall = true;
  UVCProp prop = usedProp();
  Result result = Ok;
  // No numbered line comes before the message, so the exception leaves the first platform call
  // before any trace is printed.
  EXPECT_EQ(stdoutOf([&] { result = controls.getUVCProperty(0, prop); }), "Catch exception");
  EXPECT_EQ(result, NoPropertyValueGet);
  EXPECT_EQ(prop.cur, usedProp().cur);
  EXPECT_EQ(controls.setUVCProperty(0, 10, false), NoPropertyValueSet);
}

TEST_F(UvcPropertiesTest, ChangingTheSourceDropsTheInterfaces) {
  obtainInterfaces();
  controls.setControlSource(&source);  // the same source again: nothing changes
  // A write succeeding without a new read proves that the interfaces were kept.
  EXPECT_EQ(controls.setUVCProperty(0, 10, false), Ok);

  FakeControlSource next;
  stock(next);
  controls.setControlSource(&next);
  EXPECT_EQ(source.references, 0u);
  // The new source is stocked and attached but not yet read, so 11 reaches neither camera. The old
  // one ends with a single write, the 10 from above.
  EXPECT_EQ(controls.setUVCProperty(0, 11, false), NoPropertyValueSet);

  UVCProp prop;
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(controls.getUVCProperty(0, prop), Ok); }),
            kQueryLine + kImageLines);
  EXPECT_EQ(next.videoProcAmp.asked.size(), 1u);
  EXPECT_EQ(controls.setUVCProperty(0, 12, false), Ok);
  EXPECT_EQ(next.videoProcAmp.sets, (std::vector<SetCall>{{VideoProcAmp_Brightness, 12, kManual}}));
  EXPECT_EQ(source.videoProcAmp.sets.size(), 1u);

  // The local fake is destroyed when this test returns, before TearDown runs, so it must be
  // detached here.
  controls.setControlSource(nullptr);
  EXPECT_EQ(next.references, 0u);
}

TEST_F(UvcPropertiesTest, ControlOperationsReportTheReadOnStandardOutput) {
  UVCProp prop;
  controls.setControlSource(nullptr);
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(lumora::ops::getUVCControl(0, prop), NoPropertyValueGet); }),
            kQueryLine + " before result == Result::Ok/nresult value: NoPropertyValueGet\n");
  // The write operation prints nothing even when it fails, unlike the read operation, which
  // reports its result in both cases.
  EXPECT_EQ(
      stdoutOf([&] { EXPECT_EQ(lumora::ops::setUVCControl(0, 1, false), NoPropertyValueSet); }),
      "");

  controls.setControlSource(&source);
  // With the interfaces obtained beforehand, the query line is missing from the expected text. The
  // control's own trace comes first, then the operation's lines, the last of which appears only
  // when the read succeeded.
  obtainInterfaces();
  EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(lumora::ops::getUVCControl(3, prop), Ok); }),
            kImageLines +
                " before result == Result::Ok/nresult value: Ok\n"
                "Inside A GetUVCresult == Result::Ok/n");
  EXPECT_EQ(prop.cur, kSaturation.cur);
  EXPECT_EQ(lumora::ops::setUVCControl(3, 40, false), Ok);
}

}  // namespace
