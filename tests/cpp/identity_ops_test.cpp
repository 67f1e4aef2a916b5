// The serial number a Windows symbolic link carries.
#include <gtest/gtest.h>

#include <string>

#include "ops/operations.h"

namespace lumora::test {
namespace {

struct LinkCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* label;
  const char* link;
  const char* serial;
};

class SerialInLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SerialInLink, IsTheInstanceOfADeviceThatIsNotComposite) {
  EXPECT_EQ(ops::serialInSymbolicLink(GetParam().link), GetParam().serial);
}

// Split at '#', the first link's third part is the instance, A1B2C3D4, which is the serial
// expected back. The other rows cover an instance with '&' in it, the form Windows generates for a
// device without a serial, one interface (MI_00) of a composite device, a bus other than usb, and
// a link that ends before any instance.
INSTANTIATE_TEST_SUITE_P(
    Windows, SerialInLink,
    ::testing::Values(
        LinkCase{
            "serial",
            R"(\\?\usb#vid_046d&pid_0825#A1B2C3D4#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)",
            "A1B2C3D4"},
        LinkCase{
            "generated_instance",
            R"(\\?\usb#vid_046d&pid_0825#6&2d3c6b7&0&2#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)",
            ""},
        LinkCase{
            "interface_of_composite",
            R"(\\?\USB#VID_046D&PID_0825&MI_00#7&1A2B&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)",
            ""},
        LinkCase{"not_usb", R"(\\?\swd#sgdevapi#abc#{e5323777-f976-4f5b-9b55-b94699c46e44}\global)",
                 ""},
        LinkCase{"too_short", R"(\\?\usb#vid_046d&pid_0825)", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lumora::test
