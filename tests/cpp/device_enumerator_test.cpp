/*
 * Checks how a DeviceEnumerator counts and describes cameras, against a device list that each test
 * builds itself. A test fills the fixture's list, may arm a platform fault, then calls
 * scanDevNodes or getDeviceInfo and looks at the return value, devNodeMask and the record. Counted
 * devices take mask bits from bit 0 upwards, so three cameras give 7. getDeviceInfo scans for
 * itself, so it needs no earlier scanDevNodes call. Records are prefilled with known letters,
 * which shows a field left alone as clearly as one written. The last tests reach the same listing
 * through lumora::ops.
 */
#include "discovery/device_enumerator.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listed_devices.h"
#include "ops/operations.h"
#include "platform/system/faults.h"

namespace {

using lumora::test::device;
using lumora::test::deviceWithoutPath;
using lumora::test::ListedDevices;
using lumora::test::usbPath;
namespace faults = lumora::platform::faults;

// N is deduced from the array, so each field is filled to its own size. The last byte stays a
// terminator, which lets a field be compared as a C string.
template <size_t N>
void fillField(char (&field)[N], char with) {
  std::memset(field, with, N - 1);
  field[N - 1] = '\0';
}

// A record full of recognisable old content, so a test sees what was written.
DeviceInfo usedRecord() {
  DeviceInfo record;
  fillField(record.friendlyName, 'f');
  fillField(record.vid, 'v');
  fillField(record.pid, 'p');
  fillField(record.devicePath, 'd');
  fillField(record.spare, 's');
  return record;
}

// Compares whole records byte by byte, so a change behind a field's terminator counts as a
// difference too.
bool sameRecord(const DeviceInfo& a, const DeviceInfo& b) {
  return std::memcmp(&a, &b, sizeof(DeviceInfo)) == 0;
}

std::string upperAscii(std::wstring text) {
  std::string out;
  // Shifts a to z alone, so 'd' becomes 'D' while digits and punctuation are narrowed as they are.
  // The cast keeps one byte per character, which suits the ASCII paths used here.
  for (wchar_t c : text) out += static_cast<char>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c);
  return out;
}

std::wstring camName(size_t index) {
  return L"Cam " + std::to_wstring(index);
}

class DeviceEnumeratorTest : public ::testing::Test {
 protected:
  // Armed faults outlive the test body, so they are cleared here; a leftover one would strike in
  // the next test.
  void TearDown() override { faults::clearAll(); }

  // Lists `count` cameras named "Cam 0", "Cam 1", ...
  void listCameras(size_t count) {
    // Numbering restarts at 0 on each call and the devices are appended, so a second call adds
    // another "Cam 0" with the same path as the first.
    for (size_t i = 0; i < count; ++i) {
      listed.devices().push_back(device(camName(i), usbPath(L"046d", L"085c", std::to_wstring(i))));
    }
  }

  ListedDevices listed;
  DeviceEnumerator enumerator;
};

TEST_F(DeviceEnumeratorTest, NoDeviceLeavesAnEmptyMaskAndTheRecordUnchanged) {
  // An empty list makes the scan itself return false; it is not a success with a count of zero.
  EXPECT_FALSE(enumerator.scanDevNodes());
  EXPECT_EQ(enumerator.devNodeMask, 0u);
  EXPECT_FALSE(enumerator.isValidIndex(0));

  DeviceInfo record = usedRecord();
  EXPECT_FALSE(enumerator.getDeviceInfo(0, &record));
  EXPECT_TRUE(sameRecord(record, usedRecord()));
}

TEST_F(DeviceEnumeratorTest, ThreeDevicesGetTheThreeLowestBits) {
  listCameras(3);
  EXPECT_TRUE(enumerator.scanDevNodes());
  EXPECT_EQ(enumerator.devNodeMask, 7u);
  for (uint32_t index = 0; index < 3; ++index) {
    EXPECT_TRUE(enumerator.isValidIndex(index)) << index;
    // The argument is an index going in and a bit number coming out. With mask 7 the set bits have
    // no gaps, so both are equal.
    uint32_t devNode = index;
    enumerator.getDevNodeNumber(&devNode);
    EXPECT_EQ(devNode, index);
  }
  EXPECT_FALSE(enumerator.isValidIndex(3));

  DeviceInfo record = usedRecord();
  ASSERT_TRUE(enumerator.getDeviceInfo(2, &record));
  EXPECT_STREQ(record.friendlyName, "Cam 2");
}

TEST_F(DeviceEnumeratorTest, DeviceWithoutReadablePathHasNoIndex) {
  listed.devices() = {device(L"Cam A", usbPath(L"0001", L"0002")), deviceWithoutPath(L"Cam B"),
                      device(L"Cam C", usbPath(L"0003", L"0004"))};
  EXPECT_TRUE(enumerator.scanDevNodes());
  // Two bits, not a gap: the unreadable device is skipped before a bit is given out. Mask 3
  // therefore stands for Cam A and Cam C, and index 1 is Cam C although it is third in the list.
  EXPECT_EQ(enumerator.devNodeMask, 3u);

  DeviceInfo record = usedRecord();
  ASSERT_TRUE(enumerator.getDeviceInfo(1, &record));
  EXPECT_STREQ(record.friendlyName, "Cam C");
  EXPECT_STREQ(record.vid, "0003");
  EXPECT_FALSE(enumerator.getDeviceInfo(2, &record));
}

TEST_F(DeviceEnumeratorTest, OnlyTheFirst32DevicesAreCounted) {
  // One device more than the 32-bit mask has room for. Devices 0 to 31 fill it and the last one
  // gets no index, without making the scan fail.
  listCameras(33);
  EXPECT_TRUE(enumerator.scanDevNodes());
  EXPECT_EQ(enumerator.devNodeMask, 0xFFFFFFFFu);
  EXPECT_EQ(countDevNodes(enumerator.devNodeMask), 32u);
  EXPECT_TRUE(enumerator.isValidIndex(31));
  EXPECT_FALSE(enumerator.isValidIndex(32));

  DeviceInfo record = usedRecord();
  ASSERT_TRUE(enumerator.getDeviceInfo(31, &record));
  EXPECT_STREQ(record.friendlyName, "Cam 31");
}

struct DevNodeNumberCase {
  uint32_t mask;
  uint32_t index;
  uint32_t expected;
};

TEST(DevNodeNumberTest, MapsAnIndexToTheBitOfThatSetBitAmongTheLowest16) {
  // 0xA is binary 1010, with bits 1 and 3 set: index 0 gives 1 and index 1 gives 3. For 0x10000 a
  // search beyond 16 bits would give 16 instead of the expected 0.
  const DevNodeNumberCase cases[] = {
      {0x7, 0, 0},          {0x7, 2, 2}, {0xA, 0, 1},
      {0xA, 1, 3},          {0xA, 2, 2},  // no third set bit: unchanged
      {0xFFFFFFFF, 20, 20},               // beyond the 16 lowest: unchanged
      {0x10000, 0, 0},                    // the only set bit is out of reach: unchanged
  };
  for (const DevNodeNumberCase& c : cases) {
    DeviceEnumerator enumerator;
    // The mask is set by hand, so the mapping is tested without a scan and with gaps.
    enumerator.devNodeMask = c.mask;
    uint32_t devNode = c.index;
    enumerator.getDevNodeNumber(&devNode);
    EXPECT_EQ(devNode, c.expected) << "mask " << c.mask << " index " << c.index;
  }
}

struct RecordCase {
  const char* name;
  std::vector<std::wstring> paths;  // one listed device each, named "Cam <i>"
  uint32_t index;
  const char* vid;
  const char* pid;
  std::string devicePath;
};

class DeviceRecordTest : public DeviceEnumeratorTest,
                         public ::testing::WithParamInterface<RecordCase> {};

TEST_P(DeviceRecordTest, FillsTheRecordOfTheIndexedDevice) {
  const RecordCase& c = GetParam();
  // Names follow the position in the list, so the expected name can be built from the index alone.
  for (size_t i = 0; i < c.paths.size(); ++i)
    listed.devices().push_back(device(camName(i), c.paths[i]));

  DeviceInfo record = usedRecord();
  ASSERT_TRUE(enumerator.getDeviceInfo(c.index, &record));
  EXPECT_EQ(record.friendlyName, "Cam " + std::to_string(c.index));
  EXPECT_STREQ(record.vid, c.vid);
  EXPECT_STREQ(record.pid, c.pid);
  EXPECT_EQ(record.devicePath, c.devicePath);
  // The spare field still holds its old letters: filling a record writes the other four fields and
  // leaves this one.
  EXPECT_STREQ(record.spare, usedRecord().spare);
}

const std::wstring kLowerCasePath = usbPath(L"046d", L"085c");
// The part before the z's has 26 characters, so the path has 300. Cutting at 259 keeps 233 z's,
// and both ids lie well before the cut.
const std::wstring kLongPath = L"\\\\?\\usb#vid_abcd&pid_ef01#" + std::wstring(274, L'z');

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceRecordTest,
    ::testing::Values(
        RecordCase{"lower_case_path_is_upper_cased",
                   {kLowerCasePath},
                   0,
                   "046D",
                   "085C",
                   upperAscii(kLowerCasePath)},
        RecordCase{"short_vid_at_the_end",
                   {L"usb#pid_0001&vid_12"},
                   0,
                   "12",
                   "0001",
                   "USB#PID_0001&VID_12"},
        RecordCase{
            "no_markers_give_empty_ids", {L"platform:camera-0"}, 0, "", "", "PLATFORM:CAMERA-0"},
        RecordCase{"ids_are_not_carried_over_from_an_earlier_device",
                   {kLowerCasePath, L"platform:camera-1"},
                   1,
                   "",
                   "",
                   "PLATFORM:CAMERA-1"},
        RecordCase{"long_path_is_cut_to_259_characters",
                   {kLongPath},
                   0,
                   "ABCD",
                   "EF01",
                   upperAscii(kLongPath.substr(0, 259))}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST_F(DeviceEnumeratorTest, UnreadableFriendlyNameLeavesTheRecordUnchanged) {
  listCameras(2);
  // The call still returns true, yet not even the ids or the path are written, so a caller cannot
  // tell from the result that the record is old.
  listed.devices()[1].friendlyNameReadable = false;
  DeviceInfo record = usedRecord();
  EXPECT_TRUE(enumerator.getDeviceInfo(1, &record));
  EXPECT_TRUE(sameRecord(record, usedRecord()));
}

TEST_F(DeviceEnumeratorTest, MultibyteNameIsCutOnACharacterBoundary) {
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // Each of the 30 characters takes two bytes in UTF-8, 60 in all, which is more than the field
  // holds.
  listed.devices().push_back(device(std::wstring(30, L'\u00E9'), kLowerCasePath));

  DeviceInfo record = usedRecord();
  ASSERT_TRUE(enumerator.getDeviceInfo(0, &record));
  std::string expected;
  for (int i = 0; i < 24; ++i) expected += "\xC3\xA9";  // 48 bytes; a 25th would need 50
  EXPECT_EQ(record.friendlyName, expected);
  std::setlocale(LC_CTYPE, saved.c_str());
}

struct PlatformFaultCase {
  const char* name;
  faults::Call call;
  // Counts from 1: the value 2 lets the first such call pass and fails the second.
  uint32_t nth;
  bool scanResult;
  uint32_t mask;  // of three listed devices
};

class EnumerationFaultTest : public DeviceEnumeratorTest,
                             public ::testing::WithParamInterface<PlatformFaultCase> {};

TEST_P(EnumerationFaultTest, ScanKeepsWhatWasCountedBeforeTheFault) {
  const PlatformFaultCase& c = GetParam();
  listCameras(3);
  faults::arm(c.call, E_FAIL, c.nth);
  EXPECT_EQ(enumerator.scanDevNodes(), c.scanResult);
  // A failed bind and an early end of the walk both leave mask 1, but the first makes the scan
  // false and the second passes as a normal end. An unreadable second path skips that device
  // alone, so the other two give 3.
  EXPECT_EQ(enumerator.devNodeMask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnumerationFaultTest,
    ::testing::Values(
        PlatformFaultCase{"apartment_refused", faults::Call::CoInitializeEx, 1, true, 7},
        PlatformFaultCase{"no_system_enumerator", faults::Call::CoCreateInstance, 1, false, 0},
        PlatformFaultCase{"category_refused", faults::Call::CreateClassEnumerator, 1, false, 0},
        PlatformFaultCase{"second_bind_fails", faults::Call::BindToStorage, 2, false, 1},
        PlatformFaultCase{"second_path_unreadable", faults::Call::PropertyBagRead, 2, true, 3},
        PlatformFaultCase{"walk_ends_early", faults::Call::EnumMonikerNext, 2, true, 1}),
    [](const ::testing::TestParamInfo<PlatformFaultCase>& info) { return info.param.name; });

TEST_F(DeviceEnumeratorTest, FailedFillingWalkLeavesTheRecordUnchanged) {
  listCameras(2);
  // The scan binds two property bags; the filling walk's first bind fails.
  faults::arm(faults::Call::BindToStorage, E_FAIL, 3);
  DeviceInfo record = usedRecord();
  // The scan has already found index 0 valid, so this false comes from the second walk.
  EXPECT_FALSE(enumerator.getDeviceInfo(0, &record));
  EXPECT_TRUE(sameRecord(record, usedRecord()));
}

class ListingOpsTest : public DeviceEnumeratorTest {};

TEST_F(ListingOpsTest, CountAndDescribeWhatIsListedNow) {
  // No device gives an empty optional, not a count of 0.
  EXPECT_EQ(lumora::ops::getDeviceCount(), std::nullopt);
  EXPECT_EQ(lumora::ops::getDeviceInfo(0).has_value(), false);

  listCameras(2);
  EXPECT_EQ(lumora::ops::getDeviceCount(), 2);
  std::optional<DeviceInfo> info = lumora::ops::getDeviceInfo(1);
  ASSERT_TRUE(info.has_value());
  EXPECT_STREQ(info->friendlyName, "Cam 1");
  // The record returned here starts out empty, so the unwritten spare field reads as an empty
  // text.
  EXPECT_STREQ(info->spare, "");
  EXPECT_FALSE(lumora::ops::getDeviceInfo(2).has_value());

  listCameras(1);  // a device plugged in between two calls
  // The added camera repeats the name and path of the first one and is still counted, so equal
  // entries are not merged.
  EXPECT_EQ(lumora::ops::getDeviceCount(), 3);
  EXPECT_TRUE(lumora::ops::getDeviceInfo(2).has_value());
}

TEST_F(ListingOpsTest, UnreadableNameGivesEmptyTexts) {
  listCameras(1);
  listed.devices()[0].friendlyNameReadable = false;
  std::optional<DeviceInfo> info = lumora::ops::getDeviceInfo(0);
  ASSERT_TRUE(info.has_value());
  // As with the enumerator, an unreadable name counts as success; the caller gets a record with
  // nothing filled in.
  EXPECT_TRUE(sameRecord(*info, DeviceInfo{}));
}

}  // namespace
