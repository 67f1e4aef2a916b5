// The control table's layout: the interfaces' ids and properties stay where
// programs know them, and a control added later, image or camera, takes the
// next id and the next property of its interface. Checked at compile time
// on the table itself; here on tables with rows added.
#include <gtest/gtest.h>

#include <vector>

#include "base/control_table.h"
#include "platform/v4l2/v4l2_control_codes.h"

namespace lumora {
namespace {

struct Added {
  const char* name;
  ControlSet set;
  long property;
  bool follows;
};

class ControlTableLayout : public ::testing::TestWithParam<Added> {};

TEST_P(ControlTableLayout, TakesAnAddedControlOnTheNextPropertyOfItsInterface) {
  std::vector<ControlRow> rows(std::begin(kControlTable), std::end(kControlTable));
  ControlRow row = rows[0];
  row.id = static_cast<uint32_t>(rows.size());
  row.name = GetParam().name;
  row.set = GetParam().set;
  row.property = GetParam().property;
  rows.push_back(row);
  EXPECT_EQ(control_table_checks::idsFollowTheInterfaces(rows.data(), rows.size()),
            GetParam().follows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ControlTableLayout,
    ::testing::Values(Added{"an_image_control", ControlSet::VideoProcAmp, 14, true},
                      Added{"a_camera_control", ControlSet::CameraControl, 8, true},
                      Added{"on_a_used_image_property", ControlSet::VideoProcAmp, 13, false},
                      Added{"on_exposure_times_property", ControlSet::CameraControl, 7, false},
                      Added{"past_a_free_property", ControlSet::VideoProcAmp, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlTableLayout, KeepsTheInterfacesIdsAndProperties) {
  for (const ControlRow& row : kControlTable) {
    if (row.id >= kInterfaceControlCount) continue;
    const bool image = row.id <= 13;
    EXPECT_EQ(row.set, image ? ControlSet::VideoProcAmp : ControlSet::CameraControl) << row.name;
    EXPECT_EQ(row.property, static_cast<long>(image ? row.id : row.id - 14)) << row.name;
  }
}

TEST(V4l2ControlCodes, NameRowsOfTheTableAndNoneOfTheRestOfIt) {
  // The controls V4L2 has none for: the interfaces' own, such as roll.
  for (const char* name : {"color_enable", "digital_multiplier", "digital_multiplier_limit",
                           "white_balance_component", "roll"}) {
    EXPECT_EQ(platform::v4l2::controlCodesFor(name), nullptr) << name;
  }
  size_t named = 0;
  for (const ControlRow& row : kControlTable)
    named += platform::v4l2::controlCodesFor(row.name) != nullptr;
  EXPECT_EQ(named, std::size(platform::v4l2::kControlCodes));
}

}  // namespace
}  // namespace lumora
