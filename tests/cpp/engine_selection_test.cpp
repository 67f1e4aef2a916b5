// Opening a camera by the device path the enumerator reported: the link of
// the media-framework device is matched up to its first '{', upper-cased.
#include <gtest/gtest.h>

#include "engine_support.h"

namespace lumora::test {
namespace {

// The opened camera is told apart by its frame width.
std::string cameraWithPath(const std::string& path, int width) {
  // The path goes into the JSON unescaped, so a quote or backslash in it would break the
  // description. Width 320 gives "Camera 320" with a single 320x120 UYVY format.
  return cameraJson("Camera " + std::to_string(width), formatJson("UYVY", width, 120),
                    R"("devicePath": ")" + path + R"(")");
}

// One row of the table below. Widths must differ within a row, since the width is all that shows
// which camera opened.
struct SelectionCase {
  const char* name;
  std::vector<std::pair<std::string, int>> cameras;  // device path, frame width
  std::string requested;                             // the record's device path
  int openedWidth;                                   // 0: nothing opens
};

class EngineSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(EngineSelection, OpensTheFirstCameraWhosePrefixMatches) {
  const SelectionCase& c = GetParam();
  std::vector<std::string> cameras;
  for (const auto& [path, width] : c.cameras) cameras.push_back(cameraWithPath(path, width));
  // Declared before the camera, so the described devices are still there when the camera object is
  // destroyed.
  VirtualCameras described(camerasJson(cameras));
  Camera camera;

  const bool opened = camera->CInit(deviceInfoFor(c.requested));
  EXPECT_EQ(opened, c.openedWidth != 0);
  EXPECT_EQ(camera->isOpened(), c.openedWidth != 0);
  // A row that expects 0 ends here, as there is no open camera whose format could be read.
  if (c.openedWidth != 0) {
    int32_t width = 0;
    int32_t height = 0;
    wchar_t format[kFormatTextChars] = {};
    ASSERT_TRUE(camera->getFormat(&width, &height, format));
    EXPECT_EQ(width, c.openedWidth);
  }
}

// Both prefixes have 142 characters and differ only in the last one, so a comparison that stopped
// short would take the first camera, 320 wide, instead of the second.
const std::string kLongPrefixA = "USB#VID_1234&PID_5678#" + std::string(120, 'A');
const std::string kLongPrefixB = kLongPrefixA.substr(0, kLongPrefixA.size() - 1) + "B";

// The device's link is upper-cased but the requested path is not, which is why a lower-case
// request finds nothing even when the link is spelled the same. In the equal-prefix row {1}, {2}
// and {3} are all cut off, leaving the same text up to the brace, and listing order decides for
// 320. Without a brace the whole path counts: CAMA merely begins with CAM, so the 640 camera
// opens. Row names become part of the test names and must be unique, without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Paths, EngineSelection,
    ::testing::Values(SelectionCase{"LowerCaseLinkMatchesUpperCasePath",
                                    {{"usb#vid_046d&pid_0825#cam#{65e8773d}/global", 320}},
                                    "USB#VID_046D&PID_0825#CAM#{65E8773D}/GLOBAL",
                                    320},
                      SelectionCase{"LowerCaseInRequestedPathMatchesNothing",
                                    {{"usb#vid_046d&pid_0825#cam#{65e8773d}/global", 320}},
                                    "usb#vid_046d&pid_0825#cam#{65e8773d}/global",
                                    0},
                      SelectionCase{
                          "PathsWithoutBraceAreComparedWhole",
                          {{"USB#VID_046D&PID_0825#CAMA", 320}, {"USB#VID_046D&PID_0825#CAM", 640}},
                          "USB#VID_046D&PID_0825#CAM",
                          640},
                      SelectionCase{"FirstOfTwoEqualPrefixesWins",
                                    {{"USB#VID_046D&PID_0825#SAME#{1}/X", 320},
                                     {"USB#VID_046D&PID_0825#SAME#{2}/Y", 640}},
                                    "USB#VID_046D&PID_0825#SAME#{3}",
                                    320},
                      SelectionCase{"LongPrefixesAreComparedWhole",
                                    {{kLongPrefixA + "#{1}", 320}, {kLongPrefixB + "#{1}", 640}},
                                    kLongPrefixB + "#{9}",
                                    640},
                      SelectionCase{"NoMatch",
                                    {{"USB#VID_046D&PID_0825#CAM#{1}", 320}},
                                    "USB#VID_FFFF&PID_0825#CAM#{1}",
                                    0},
                      SelectionCase{"NoDeviceAtAll", {}, "USB#VID_046D&PID_0825#CAM#{1}", 0}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

TEST(EngineSelectionTrace, NoMatchOpensNothingAndSaysSo) {
  VirtualCameras described(camerasJson({cameraWithPath("USB#VID_1#{1}", 320)}));
  DebugListener channel;
  Camera camera;
  EXPECT_FALSE(camera->CInit(deviceInfoFor("USB#VID_2#{1}")));
  // The list is exact and ordered: a failed open still goes through the isOpened check, which
  // reports False.
  EXPECT_EQ(channel.drain(),
            (std::vector<std::string>{"initCapture ++\n", "isOpened ++\n", "isOpened False\n"}));
}

TEST(EngineSelectionTrace, OpenObjectRefusesASecondOpenAndKeepsItsEvent) {
  VirtualCameras described(camerasJson({cameraJson("A", formatJson("UYVY", 320, 240))}));
  Camera camera;
  const DeviceInfo info = deviceInfoAt(0);
  ASSERT_TRUE(camera->CInit(info));
  const HANDLE event = camera.engine.frameWaitEvent.load();
  // Created after the first open, so that open's lines stay out of the trace and an empty drain
  // means the second CInit returned before tracing anything.
  DebugListener channel;
  EXPECT_FALSE(camera->CInit(info));
  // An unchanged handle shows that the refused call did not replace the event belonging to the
  // running capture.
  EXPECT_EQ(camera.engine.frameWaitEvent.load(), event);
  EXPECT_TRUE(channel.drain().empty());
}

TEST(EngineSelectionTrace, ReopensAfterClose) {
  VirtualCameras described(camerasJson({cameraJson("A", formatJson("UYVY", 320, 240))}));
  Camera camera;
  const DeviceInfo info = deviceInfoAt(0);
  ASSERT_TRUE(camera->CInit(info));
  // CInit refuses an object that is still open, so the close has to come first; the same object
  // and the same device record then serve again.
  ASSERT_TRUE(camera->CloseDevice());
  EXPECT_FALSE(camera->isOpened());
  EXPECT_TRUE(camera->CInit(info));
  EXPECT_TRUE(camera->isOpened());
}

}  // namespace
}  // namespace lumora::test
