// How a listed camera is known on Windows: the symbolic link Media
// Foundation gives, and the serial number it carries for a USB camera that
// is not a composite device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_camera.h"
#include "ops/operations.h"

namespace lumora::test {
namespace {

struct ListedLink {
  const char* label;
  const wchar_t* link;
  const char* serial;
};

class WindowsIdentity : public ::testing::TestWithParam<ListedLink> {};

TEST_P(WindowsIdentity, IsTheSymbolicLinkAndItsSerial) {
  IMFActivate* activate = nullptr;
  ASSERT_EQ(FileCameraActivate::create(nullptr, GetParam().link, &activate), S_OK);
  const FileCameraList listed(activate);
  activate->Release();

  const std::vector<ops::DeviceNames> names = ops::deviceIdentities();

  ASSERT_EQ(names.size(), 1u);
  const std::wstring wide = GetParam().link;
  EXPECT_EQ(names[0].symbolicLink, std::string(wide.begin(), wide.end()));
  EXPECT_EQ(names[0].devicePath, names[0].symbolicLink);
  EXPECT_EQ(names[0].serial, GetParam().serial);
  EXPECT_TRUE(names[0].node.empty());
  EXPECT_TRUE(names[0].port.empty()) << "Media Foundation gives no port";
}

INSTANTIATE_TEST_SUITE_P(
    Links, WindowsIdentity,
    ::testing::Values(
        ListedLink{
            "with_serial",
            L"\\\\?\\usb#vid_1234&pid_5678#CAM-A#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
            "CAM-A"},
        ListedLink{"composite",
                   L"\\\\?\\usb#vid_1234&pid_5678&mi_00#7&1a2b3c4d&0&0000#"
                   L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
                   ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lumora::test
