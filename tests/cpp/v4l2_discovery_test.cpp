// Finding video nodes in a sysfs tree and naming them: a fixture tree in a
// temporary directory stands for /sys/class/video4linux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/provider/device_names.h"
#include "platform/provider/utf8.h"
#include "platform/v4l2/v4l2_discovery.h"

namespace lumora::platform::v4l2 {
namespace {

namespace fs = std::filesystem;

// Builds small sysfs-like trees on disk and checks which video nodes a scan finds, in what order,
// and with what USB identity and udev links. The fixture makes a fresh root for each test; write()
// lays down attribute files and node() adds a class entry linked to its device directory. The scan
// is given the class directory and the dev directory as arguments, so the tests need no real
// hardware. The remaining tests use no tree: they check how device paths are built from bus
// information and how UTF-8 text is widened.
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name only after the
    // call.
    std::string pattern = (fs::temp_directory_path() / "v4l2-sysfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "class");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& file, const std::string& text) {
    // An ofstream creates no directories, so the parents come first. Each text ends in a newline,
    // which the scan has to leave out of the values it returns.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A videoN entry whose "device" link points at `device` (under devices/).
  void node(const std::string& name, const std::string& device, int index) {
    const fs::path dir = root_ / "class" / name;
    // Writing the index also creates the entry's directory, which must exist before the "device"
    // link can be placed in it.
    write(dir / "index", std::to_string(index));
    fs::create_directories(root_ / "devices" / device);
    fs::create_directory_symlink(root_ / "devices" / device, dir / "device");
  }

  fs::path root_;
};

TEST_F(SysfsTree, ListsVideoNodesByNumberWithTheirUsbDevice) {
  // The ids sit in the USB device's directory, 1-2, but the node links to its interface, 1-2:1.2,
  // so the scan has to look in the parent for them.
  write(root_ / "devices/pci0/usb1/1-2/idVendor", "046d");
  write(root_ / "devices/pci0/usb1/1-2/idProduct", "0825");
  write(root_ / "devices/pci0/usb1/1-2/1-2:1.2/bInterfaceNumber", "02");
  // Added out of order on purpose. Sorting names as text would put video10 before video2; the
  // expected order is 0, 2, 10. The vbi0 and videoX entries must be left out, which leaves three
  // of the five.
  node("video10", "pci0/usb1/1-2/1-2:1.2", 1);
  node("video2", "platform/vivid.0", 0);
  node("video0", "pci0/usb1/1-2/1-2:1.2", 0);
  node("vbi0", "platform/vivid.0", 0);
  node("videoX", "platform/vivid.0", 0);

  const std::vector<VideoNode> nodes = scanVideoNodes((root_ / "class").string(), "/dev");

  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "video0");
  EXPECT_EQ(nodes[1].name, "video2");
  EXPECT_EQ(nodes[2].name, "video10");
  EXPECT_EQ(nodes[2].devNode, "/dev/video10");
  EXPECT_EQ(nodes[2].index, 1u);
  ASSERT_TRUE(nodes[0].usb.has_value());
  // The attribute text is hexadecimal without a prefix: "046d" becomes 0x046d.
  EXPECT_EQ(nodes[0].usb->vendorId, 0x046d);
  EXPECT_EQ(nodes[0].usb->productId, 0x0825);
  EXPECT_EQ(nodes[0].usb->interfaceNumber, 2);
  EXPECT_FALSE(nodes[1].usb.has_value());
}

TEST_F(SysfsTree, NamesTheSerialNumberPortAndUdevLinks) {
  write(root_ / "devices/pci0/usb3/3-1.4/idVendor", "1d6b");
  write(root_ / "devices/pci0/usb3/3-1.4/idProduct", "0102");
  // The trailing space is part of the test: the serial must come back as "CAM-A".
  write(root_ / "devices/pci0/usb3/3-1.4/serial", "CAM-A ");
  write(root_ / "devices/pci0/usb3/3-1.4/3-1.4:1.0/bInterfaceNumber", "00");
  node("video0", "pci0/usb3/3-1.4/3-1.4:1.0", 0);
  node("video1", "pci0/usb3/3-1.4/3-1.4:1.0", 1);
  node("video2", "platform/vivid.0", 0);
  const fs::path dev = root_ / "dev";
  // Plain files stand for the device nodes, giving the relative links below something to resolve
  // to.
  for (const char* name : {"video0", "video1", "video2"}) write(dev / name, "");
  fs::create_directories(dev / "v4l/by-id");
  fs::create_directories(dev / "v4l/by-path");
  fs::create_symlink("../../video0", dev / "v4l/by-id/usb-Lab_Cam_CAM-A-video-index0");
  fs::create_symlink("../../video1", dev / "v4l/by-id/usb-Lab_Cam_CAM-A-video-index1");
  fs::create_symlink("../../video0",
                     dev / "v4l/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-video-index0");
  // Its target does not exist. The link must neither stop the scan nor turn up under a node.
  fs::create_symlink("../../video9", dev / "v4l/by-path/dangling");

  const std::vector<VideoNode> nodes = scanVideoNodes((root_ / "class").string(), dev.string());

  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_TRUE(nodes[0].usb.has_value());
  EXPECT_EQ(nodes[0].usb->serial, "CAM-A");
  // The port is the name of the USB device's directory, not of the interface below it.
  EXPECT_EQ(nodes[0].usb->port, "3-1.4");
  // The links are reported by their own paths, not by the node they lead to.
  EXPECT_EQ(nodes[0].byId,
            std::vector<std::string>{(dev / "v4l/by-id/usb-Lab_Cam_CAM-A-video-index0").string()});
  EXPECT_EQ(nodes[0].byPath,
            std::vector<std::string>{
                (dev / "v4l/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-video-index0").string()});
  EXPECT_EQ(nodes[1].byId,
            std::vector<std::string>{(dev / "v4l/by-id/usb-Lab_Cam_CAM-A-video-index1").string()});
  EXPECT_TRUE(nodes[1].byPath.empty());
  EXPECT_FALSE(nodes[2].usb.has_value());
  EXPECT_TRUE(nodes[2].byId.empty());
}

TEST_F(SysfsTree, MissingClassDirectoryListsNothing) {
  EXPECT_TRUE(scanVideoNodes((root_ / "absent").string(), "/dev").empty());
}

// One row of the path table: a node and its bus information, with the path expected from them. The
// label becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct PathCase {
  const char* label;
  VideoNode node;
  const char* busInfo;
  const char* path;
};

// The interface number 0 shows up as MI_00 in the expected paths; the row with -1 has no MI part
// at all.
const UsbIdentity kWebcam{0x046d, 0x0825, 0, "", ""};

class DevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePath, IsBuiltFromBusInformation) {
  const PathCase& c = GetParam();
  const std::string path = devicePathFor(c.node, c.busInfo);
  EXPECT_EQ(path, c.path);
  const std::string link = symbolicLinkFor(path);
  const size_t brace = path.find('{');
  // Has to stop the test here: npos + 1 wraps to 0, and the comparison below would then match two
  // empty strings.
  ASSERT_NE(brace, std::string::npos);
  // Path and link agree up to and including the brace and differ only after it.
  EXPECT_EQ(link.substr(0, brace + 1), path.substr(0, brace + 1));
  EXPECT_NE(link, path);
}

// For a USB node the path takes the ids as four upper-case hex digits (0x12 gives PID_0012), then
// the bus information without its "usb-" prefix, then the node's index, which keeps two nodes of
// one interface apart (&0 and &2). Other nodes split the bus information at its first colon and
// add the node's name. Characters that would break the path's structure turn into underscores:
// "a#b{c} d" gives "a_b_c__d", with two in a row for the brace and the space. Empty bus
// information falls back to fixed words.
INSTANTIATE_TEST_SUITE_P(
    V4l2, DevicePath,
    ::testing::Values(
        PathCase{"vivid",
                 {"video0", "/dev/video0", 0, std::nullopt, {}, {}},
                 "platform:vivid-000",
                 R"(\\?\platform#vivid-000#video0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"},
        PathCase{
            "usb",
            {"video4", "/dev/video4", 0, kWebcam, {}, {}},
            "usb-0000:00:14.0-1",
            R"(\\?\USB#VID_046D&PID_0825&MI_00#0000:00:14.0-1&0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"},
        PathCase{
            "usb_second_node",
            {"video6", "/dev/video6", 2, kWebcam, {}, {}},
            "usb-0000:00:14.0-1",
            R"(\\?\USB#VID_046D&PID_0825&MI_00#0000:00:14.0-1&2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"},
        PathCase{
            "usb_no_interface",
            {"video0", "/dev/video0", 0, UsbIdentity{0xabcd, 0x12, -1, "", ""}, {}, {}},
            "usb-3-1.4",
            R"(\\?\USB#VID_ABCD&PID_0012#3-1.4&0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"},
        PathCase{"separators_replaced",
                 {"video1", "/dev/video1", 0, std::nullopt, {}, {}},
                 "PCI:a#b{c} d",
                 R"(\\?\PCI#a_b_c__d#video1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"},
        PathCase{"no_bus_info",
                 {"video3", "/dev/video3", 0, std::nullopt, {}, {}},
                 "",
                 R"(\\?\v4l2#device#video3#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(V4l2Text, WidensUtf8AndReplacesBadBytes) {
  EXPECT_EQ(widenUtf8("vivid"), L"vivid");
  EXPECT_EQ(widenUtf8("Cam\xc3\xa9ra"), L"Cam\u00e9ra");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(widenUtf8("a\xff"
                      "b"),
            L"a\ufffd"
            L"b");
  // Two bytes of a three-byte sequence: each gets its own replacement character.
  EXPECT_EQ(widenUtf8("cut\xe2\x82"), L"cut\ufffd\ufffd");
}

// Well-shaped sequences that name no character are refused byte by byte, as
// a sequence cut short is: nothing malformed becomes a character.
TEST(V4l2Text, OverlongSurrogateAndOutOfRangeSequencesAreReplaced) {
  EXPECT_EQ(widenUtf8("\xc0\x80"), L"\ufffd\ufffd");                      // overlong NUL
  // The bits decode to U+D800, the first surrogate.
  EXPECT_EQ(widenUtf8("\xed\xa0\x80"), L"\ufffd\ufffd\ufffd");            // surrogate
  // Decodes to 0x110000, one past the last code point.
  EXPECT_EQ(widenUtf8("\xf4\x90\x80\x80"), L"\ufffd\ufffd\ufffd\ufffd");  // past U+10FFFF
  // The counterpart: a valid four-byte sequence must still come through as its character.
  EXPECT_EQ(widenUtf8("\xf0\x9f\x93\xb7"), L"\U0001F4F7");
}

}  // namespace
}  // namespace lumora::platform::v4l2
