// The added control access: every id of the control table read and written
// on its interface, mode switches that keep the value, and each refusal with
// its reason and nothing written. The original access keeps its own state.
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/uvc_properties.h"
#include "fake_control_source.h"
#include "ops/module_state.h"

namespace {

using lumora::ControlSet;
using lumora::kControlTable;
using uvc_test::FakeControl;
using uvc_test::FakeControlSource;
using uvc_test::SetCall;

// The VideoProcAmp flags serve both interfaces here: the CameraControl flags for automatic and
// manual have the same values.
constexpr long kAuto = VideoProcAmp_Flags_Auto;
constexpr long kManual = VideoProcAmp_Flags_Manual;

// A control every test can write: 10 to 200 in steps of 5, manual, at 40.
const FakeControl kStepped{40, kManual, 10, 200, 5, 100};

// Puts a fake camera behind the module's controls for one test. The tests call the controls and
// then look into the fake's logs of Get, GetRange and Set calls to see what reached the camera.
class ControlAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { controls.setControlSource(&source); }
  // The controls belong to the module state and outlive the fixture, while the source is a member
  // of it. Without this reset they would keep a pointer to a destroyed source.
  void TearDown() override { controls.setControlSource(nullptr); }

  // Every control of the table, offered by the fake camera.
  void offerEveryControl() {
    for (const auto& row : kControlTable) {
      // Both interfaces number their properties from 0, so a property alone does not name a
      // control; the row's set picks the map.
      auto& set = row.set == ControlSet::VideoProcAmp ? source.videoProcAmp.controls
                                                      : source.cameraControl.controls;
      set[row.property] = kStepped;
    }
  }

  std::vector<SetCall> setsOf(ControlSet set) const {
    return set == ControlSet::VideoProcAmp ? source.videoProcAmp.sets : source.cameraControl.sets;
  }
  // Counts both interfaces, so a Set that went to the wrong one shows up as well.
  size_t setCalls() const {
    return source.videoProcAmp.sets.size() + source.cameraControl.sets.size();
  }

  FakeControlSource source;
  UvcControls& controls = lumora::ops::moduleState().controls;
};

// The value 55 lies on the steps of kStepped (10 + 9 * 5) and differs from its starting 40, so a
// write that never happened cannot pass for a good one.
TEST_F(ControlAccessTest, WritesEveryIdOfTheTableOnItsInterfaceWithoutTrace) {
  offerEveryControl();
  for (const auto& row : kControlTable) {
    ::testing::internal::CaptureStdout();
    const ControlOutcome outcome = controls.writeControl(row.id, 55, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << row.name;
    EXPECT_EQ(outcome.access, ControlAccess::Done) << row.name;
    EXPECT_EQ(outcome.state.value, 55) << row.name;  // as the camera took it
    EXPECT_FALSE(outcome.state.automatic) << row.name;
    // A value write also sets the manual flag, and it must land on the interface and property that
    // the row names.
    EXPECT_EQ(setsOf(row.set).back(), (SetCall{row.property, 55, kManual})) << row.name;
    const ControlOutcome read = controls.readControl(row.id);
    EXPECT_EQ(read.access, ControlAccess::Done);
    EXPECT_EQ(read.state.value, 55) << row.name;
  }
  // One Set for each row over both interfaces: no write was repeated, and none went to the other
  // interface too.
  EXPECT_EQ(setCalls(), std::size(kControlTable));
}

// The original setUVCProperty needs a getUVCProperty first. A successful writeControl on the same
// id must not count as that read, so the original call still answers NoPropertyValueSet.
TEST_F(ControlAccessTest, LeavesTheOriginalWriteWaitingForARead) {
  offerEveryControl();
  ASSERT_EQ(controls.writeControl(0, 55, std::nullopt).access, ControlAccess::Done);
  EXPECT_EQ(controls.setUVCProperty(0, 60, false), NoPropertyValueSet);
  EXPECT_EQ(source.references, 1u);  // the source itself: the interfaces went back
}

struct ModeCase {
  const char* name;
  uint32_t id;
  bool automatic;
  // The flags expected in the logged Set, not an input of the call.
  long flags;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ControlModeTest : public ControlAccessTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ControlModeTest, SwitchesTheModeKeepingTheValue) {
  const ModeCase& c = GetParam();
  offerEveryControl();
  // Indexing by id relies on each row's id being its position in the table.
  const auto& row = kControlTable[c.id];
  const ControlOutcome outcome = controls.writeControl(c.id, std::nullopt, c.automatic);
  EXPECT_EQ(outcome.access, ControlAccess::Done);
  // Compares the whole log, so exactly one Set is allowed. For focus_auto, id 20 is camera
  // property 6, and the entry is property 6, the unchanged value 40 and the automatic flag.
  EXPECT_EQ(setsOf(row.set), (std::vector<SetCall>{{row.property, kStepped.cur, c.flags}}));
  const ControlOutcome read = controls.readControl(c.id);
  EXPECT_EQ(read.state.automatic, c.automatic);
  EXPECT_TRUE(read.state.autoCapable);
}

// Every control starts out manual, so the two manual cases ask for the mode already in force; the
// Set is expected all the same.
INSTANTIATE_TEST_SUITE_P(Cases, ControlModeTest,
                         ::testing::Values(ModeCase{"focus_auto", 20, true, kAuto},
                                           ModeCase{"focus_manual", 20, false, kManual},
                                           ModeCase{"white_balance_auto", 7, true, kAuto},
                                           ModeCase{"exposure_auto", 18, true, kAuto},
                                           ModeCase{"gain_auto", 9, true, kAuto},
                                           ModeCase{"hue_manual", 2, false, kManual}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           return info.param.name;
                         });

// What each way of reading or writing asks of the camera: a read is one Get
// and one GetRange (the provider answers the range from what it knows), a
// value write one GetRange and one Set, a mode switch one read and one Set;
// nothing is read back.
struct CallCountCase {
  const char* name;
  std::function<void(UvcControls&)> call;
  size_t gets;
  size_t ranges;
  size_t sets;
};

class ControlCallCountTest : public ControlAccessTest,
                             public ::testing::WithParamInterface<CallCountCase> {};

// Runs one way of access on a camera that offers every control, then compares the number of Get,
// GetRange and Set calls with the case.
TEST_P(ControlCallCountTest, AsksTheCameraOnceForEachThingItNeeds) {
  const CallCountCase& c = GetParam();
  offerEveryControl();
  UVCProp prop;
  // Reading id 0 is enough to let the original write run on other ids, such as 3 and 18 below.
  ASSERT_EQ(controls.getUVCProperty(0, prop), Ok);  // the original write needs a read first
  auto& image = source.videoProcAmp;
  auto& camera = source.cameraControl;
  // Id 0 is an image control, so the preparing read left its calls on that interface only. They
  // are cleared here so that just the call under test is counted.
  image.asked.clear();
  image.rangeCalls = 0;
  ::testing::internal::CaptureStdout();
  c.call(controls);
  ::testing::internal::GetCapturedStdout();
  // The cases use ids of both interfaces (3 is an image control, 18 and 20 are camera controls),
  // hence the sums.
  EXPECT_EQ(image.asked.size() + camera.asked.size(), c.gets);
  EXPECT_EQ(image.rangeCalls + camera.rangeCalls, c.ranges);
  EXPECT_EQ(image.sets.size() + camera.sets.size(), c.sets);
}

// The two value writes differ: writeControl asks for the range once before its Set, while the
// original setUVCProperty sends its Set without asking.
INSTANTIATE_TEST_SUITE_P(
    Ways, ControlCallCountTest,
    ::testing::Values(
        CallCountCase{"getControl", [](UvcControls& u) { u.readControl(20); }, 1, 1, 0},
        CallCountCase{"setControl_value",
                      [](UvcControls& u) { u.writeControl(20, 50, std::nullopt); }, 0, 1, 1},
        CallCountCase{"setControl_automatic",
                      [](UvcControls& u) { u.writeControl(20, std::nullopt, true); }, 1, 1, 1},
        CallCountCase{"setControl_manual",
                      [](UvcControls& u) { u.writeControl(20, std::nullopt, false); }, 1, 1, 1},
        CallCountCase{"getUVCControl",
                      [](UvcControls& u) {
                        UVCProp p;
                        u.getUVCProperty(18, p);
                      },
                      1, 1, 0},
        CallCountCase{"setUVCControl", [](UvcControls& u) { u.setUVCProperty(3, 50, false); }, 0, 0,
                      1},
        CallCountCase{"setUVCControl_mode_switch",
                      [](UvcControls& u) { u.setUVCProperty(18, 1, true); }, 1, 1, 1}),
    [](const ::testing::TestParamInfo<CallCountCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  uint32_t id;
  // An empty optional means that the caller leaves this part alone; the same holds for the mode
  // below.
  std::optional<long> value;
  std::optional<bool> automatic;
  ControlAccess access;
};

class ControlRefusalTest : public ControlAccessTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ControlRefusalTest, RefusesWithTheReasonAndWritesNothing) {
  const RefusalCase& c = GetParam();
  // Only focus (id 20) and zoom (id 17) are offered, which makes id 19 a known control that this
  // camera lacks.
  source.cameraControl.controls[CameraControl_Focus] = kStepped;
  FakeControl manualOnly = kStepped;
  // Zoom reports manual as its only mode, so asking it for automatic has to fail. Focus keeps the
  // default capabilities, which include automatic.
  manualOnly.capsFlags = kManual;
  source.cameraControl.controls[CameraControl_Zoom] = manualOnly;
  EXPECT_EQ(controls.writeControl(c.id, c.value, c.automatic).access, c.access);
  EXPECT_EQ(setCalls(), 0u);
}

// Each case breaks one rule. 5 and 205 lie on the step grid but outside 10 to 200, while 42 is
// inside yet 32 above the minimum, no multiple of 5. 50 is a good value, refused only because
// automatic mode is asked for with it. The unknown id is the first one past the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRefusalTest,
    ::testing::Values(
        RefusalCase{"unknown_id", static_cast<uint32_t>(std::size(kControlTable)), 50L,
                    std::nullopt, ControlAccess::UnknownId},
        RefusalCase{"not_offered", 19, 50L, std::nullopt, ControlAccess::NotOffered},
        RefusalCase{"below_range", 20, 5L, std::nullopt, ControlAccess::OutOfRange},
        RefusalCase{"above_range", 20, 205L, std::nullopt, ControlAccess::OutOfRange},
        RefusalCase{"off_step", 20, 42L, std::nullopt, ControlAccess::OutOfRange},
        RefusalCase{"value_in_automatic_mode", 20, 50L, true, ControlAccess::OutOfRange},
        RefusalCase{"no_automatic_mode", 17, std::nullopt, true, ControlAccess::NoAutoMode}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ControlAccessTest, ReportsThePlatformsRefusalAndAMissingCamera) {
  source.cameraControl.controls[CameraControl_Focus] = kStepped;
  source.cameraControl.failSet = true;
  // 50 is within range and on a step, so the refusal can only come from the failing Set, whose
  // status is handed on.
  const ControlOutcome refused = controls.writeControl(20, 50, std::nullopt);
  EXPECT_EQ(refused.access, ControlAccess::Refused);
  EXPECT_EQ(refused.status, E_INVALIDARG);

  // An exception from the camera has to come back as Refused instead of leaving readControl.
  source.cameraControl.throwOnCall = true;
  EXPECT_EQ(controls.readControl(20).access, ControlAccess::Refused);

  controls.setControlSource(nullptr);
  EXPECT_EQ(controls.readControl(20).access, ControlAccess::NoCamera);
  EXPECT_EQ(controls.writeControl(20, 50, std::nullopt).access, ControlAccess::NoCamera);
}

TEST_F(ControlAccessTest, ReadsRangeDefaultAndModes) {
  // The numbers all differ, so two fields swapped on the way to ControlState would show.
  FakeControl focus{30, kAuto, 0, 250, 5, 25};
  source.cameraControl.controls[CameraControl_Focus] = focus;
  const ControlOutcome read = controls.readControl(20);
  ASSERT_EQ(read.access, ControlAccess::Done);
  const ControlState& s = read.state;
  EXPECT_EQ(
      (std::vector<long>{s.value, s.range.min, s.range.max, s.range.step, s.range.defaultValue}),
      (std::vector<long>{30, 0, 250, 5, 25}));
  EXPECT_TRUE(s.automatic);
  EXPECT_TRUE(s.autoCapable);
  EXPECT_EQ(controls.readControl(19).access, ControlAccess::NotOffered);
  // Focus is still in the fake's map, but its whole interface is gone; that is reported like a
  // single missing control.
  source.offersCameraControl = false;
  EXPECT_EQ(controls.readControl(20).access, ControlAccess::NotOffered);
}

}  // namespace
