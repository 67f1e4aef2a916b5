// The pixel-format table and the engine's view of it: only exact texts name
// a format the original setFormat accepts, each reads back as its text, the
// table's codes are unique, and a frame's shape follows its row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/pixel_format_table.h"
#include "capture/pixel_formats.h"

namespace {

// A null subtype marks a text that must be refused, which lets one loop check accepted and refused
// texts alike.
struct Named {
  const wchar_t* text;
  const GUID* subtype;  // null: names no settable format
};

// The refused texts are near misses: a prefix, one character too many, a trailing space, lower
// case, and codes such as YUY2 that have a row in the table but no originalSetFormat mark.
TEST(SettableFormats, OnlyExactTextsNameAFormat) {
  const Named cases[] = {
      {L"UYVY", &kSubtypeUYVY}, {L"Y8", &kSubtypeY8}, {L"", nullptr},     {L"UYV", nullptr},
      {L"UYVYY", nullptr},      {L"Y8 ", nullptr},    {L"uyvy", nullptr}, {L"YUY2", nullptr},
      {L"Y16", nullptr},        {L"MJPG", nullptr},   {L"NV12", nullptr},
  };
  for (const Named& named : cases) {
    const GUID* found = settableSubtype(named.text);
    if (named.subtype == nullptr) {
      EXPECT_EQ(found, nullptr) << "text " << testing::PrintToString(named.text);
    } else {
      ASSERT_NE(found, nullptr) << "text " << testing::PrintToString(named.text);
      // The GUIDs are compared by value, so the lookup is free to return a pointer to any equal
      // GUID.
      EXPECT_TRUE(*found == *named.subtype);
    }
  }
}

TEST(SettableFormats, EachReadsBackAsItsText) {
  std::vector<std::string> settable;
  for (const lumora::PixelFormatInfo& row : lumora::kPixelFormats) {
    if (!row.originalSetFormat) continue;
    settable.push_back(row.text);
    const GUID subtype = SubtypeFromFourCC(row.subtype);
    ASSERT_NE(settableFormatText(subtype), nullptr);
    EXPECT_STREQ(settableFormatText(subtype), row.text);
  }
  // Pins the marked rows and their order: marking a further row in the table fails here until this
  // list is changed too.
  EXPECT_EQ(settable, (std::vector<std::string>{"UYVY", "Y8"}));
  EXPECT_EQ(settableFormatText(kSubtypeYUY2), nullptr);
  EXPECT_EQ(settableFormatText(GUID{}), nullptr);
}

TEST(PixelFormatTable, TextsAndSubtypesAreUnique) {
  std::set<std::string> texts;
  std::set<uint32_t> subtypes;
  // Iterates by reference because the lookups below must return the address of the row itself; a
  // copied row would never match.
  for (const lumora::PixelFormatInfo& row : lumora::kPixelFormats) {
    EXPECT_TRUE(texts.insert(row.text).second) << row.text;
    EXPECT_TRUE(subtypes.insert(row.subtype).second) << row.text;
    EXPECT_EQ(lumora::pixelFormatByText(row.text), &row);
    EXPECT_EQ(lumora::pixelFormatBySubtype(row.subtype), &row);
    EXPECT_EQ(lumora::fourcc(row.text), row.subtype) << "the subtype is the text's FourCC";
    // Holds in both directions: a compressed row has no planes, and an uncompressed one has at
    // least one.
    EXPECT_EQ(row.layout == lumora::PixelLayout::Compressed, row.planes == 0) << row.text;
  }
}

// Compares only the leading rows, so new formats can be added after H264 but not between these.
TEST(PixelFormatTable, KeepsTheOriginalCodesFirstInTheirOrder) {
  const char* original[] = {"MJPG", "UYVY", "YVYU", "YUY2", "Y8", "Y16", "H264"};
  for (size_t i = 0; i < std::size(original); ++i) {
    EXPECT_STREQ(lumora::kPixelFormats[i].text, original[i]);
  }
  // RGB3 has no row, so its position is the row count, one past the last valid index.
  EXPECT_EQ(lumora::pixelFormatPosition(lumora::fourcc("RGB3")), lumora::kPixelFormatCount);
}

struct ShapeCase {
  const char* text;
  uint32_t width, height;
  uint64_t size;
  std::vector<uint64_t> extents;
  uint8_t bytesPerSample;
};

// A size that matches the format gives rows and columns: NV12 at 4x2 has 8 luma and 4 chroma
// bytes, 12 in all, so 3 rows of 4. YV12 at 3x3 rounds each chroma plane up to 2x2, and its 9 + 2
// * 4 = 17 bytes stay one flat run.
TEST(PixelFormatTable, FrameShapeFollowsTheRow) {
  const ShapeCase cases[] = {
      {"YUY2", 4, 2, 16, {2, 4, 2}, 1},   {"UYVY", 4, 2, 15, {15}, 1},  // short of its size: bytes
      {"Y8", 4, 2, 8, {2, 4}, 1},         {"Y16", 4, 2, 16, {2, 4}, 2},
      {"NV12", 4, 2, 12, {3, 4}, 1},      {"I420", 4, 2, 12, {3, 4}, 1},
      {"YV12", 3, 3, 9 + 2 * 4, {17}, 1},  // odd size: bytes
      {"AYUV", 2, 2, 16, {2, 2, 4}, 1},   {"MJPG", 640, 480, 1234, {1234}, 1},
      {"H264", 640, 480, 99, {99}, 1},
  };
  for (const ShapeCase& c : cases) {
    const lumora::FrameShape shape =
        lumora::frameShape(lumora::pixelFormatByText(c.text), c.width, c.height, c.size);
    // Only the first `dimensions` extents are compared; the rest of the array is not part of the
    // shape.
    EXPECT_EQ(std::vector<uint64_t>(shape.extent, shape.extent + shape.dimensions), c.extents)
        << c.text;
    EXPECT_EQ(shape.bytesPerSample, c.bytesPerSample) << c.text;
  }
  const lumora::FrameShape unknown = lumora::frameShape(nullptr, 4, 2, 16);
  EXPECT_EQ(unknown.dimensions, 1);
}

TEST(PixelFormatTable, NativeTypesOutsideItAreNamedByTheirCharacters) {
  EXPECT_EQ(subtypeText(kSubtypeNV12), "NV12");
  EXPECT_EQ(subtypeText(kSubtypeY8), "Y8");
  EXPECT_EQ(subtypeText(SubtypeFromFourCC(lumora::fourcc("RGB3"))), "RGB3");
  EXPECT_EQ(subtypeText(SubtypeFromFourCC(lumora::fourcc("Y1"))), "Y1");
  EXPECT_EQ(subtypeText(SubtypeFromFourCC(20)), "????");  // not characters
  // The first field is NV12's code but the other fields differ, so the whole GUID has to match.
  EXPECT_EQ(findPixelFormatCode(GUID{lumora::fourcc("NV12"), 1, 2, {}}), nullptr);
}

}  // namespace
